/*
 * Checks the transfer helpers as plain functions, with no service or fixture: link encoding and
 * Content-Disposition, Range parsing, tokens, local address choice, the whole and streamed
 * multipart parsers, received-name cleaning, chunk metadata parsing, and pairing keys and cookies.
 * Each case pins an exact input to an exact output. The table-driven tests print the failing input
 * with the assertion.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transfer/access_key.h"
#include "transfer/download_links.h"
#include "transfer/local_address.h"
#include "transfer/multipart.h"
#include "transfer/receive_routes.h"
#include "transfer/transfer_folder.h"

namespace nubo::transfer {
namespace {

// encode_component leaves alphanumerics and -._~ alone and percent-encodes UTF-8 bytes and other
// signs, including /. download_link keeps what follows the last / or \, so a path ending in a
// slash gives an empty name.
TEST(DownloadLinks, EncodingAndDispositionKeepHeadersValid) {
  EXPECT_EQ(encode_component("a b.txt"), "a%20b.txt");
  EXPECT_EQ(encode_component("图"), "%E5%9B%BE");
  EXPECT_EQ(encode_component("-._~/?&="), "-._~%2F%3F%26%3D");
  EXPECT_EQ(download_link("tok", "/home/u/My File.pdf"), "/download/tok?name=My%20File.pdf");
  EXPECT_EQ(download_link("tok", "C:\\Users\\u\\x.png"), "/download/tok?name=x.png");
  EXPECT_EQ(download_link("tok", "/folder/"), "/download/tok?name=");

  EXPECT_EQ(content_disposition("a b.txt", "text/plain"),
            "attachment; filename=\"a b.txt\"; filename*=UTF-8''a%20b.txt");
  // Video types are served inline and text as an attachment; the image/png case below is also
  // inline.
  EXPECT_EQ(content_disposition("视频 1.mp4", "video/mp4"),
            "inline; filename=\"视频 1.mp4\"; filename*=UTF-8''%E8%A7%86%E9%A2%91%201.mp4");
  // A quote, a backslash or a line break in a name cannot end the parameter or the header.
  const std::string evil = content_disposition("a\"b\\c\r\nSet-Cookie: x.png", "image/png");
  EXPECT_EQ(evil.find('\r'), std::string::npos);
  EXPECT_EQ(evil.find('\n'), std::string::npos);
  // In the quoted filename, the quote, backslash, CR and LF each become an underscore, so a"b\c CR
  // LF Set-Cookie becomes a_b_c__Set-Cookie.
  EXPECT_EQ(evil.substr(0, evil.find("; filename*")),
            "inline; filename=\"a_b_c__Set-Cookie: x.png\"");
}

TEST(DownloadLinks, RangeRules) {
  // partial false means the whole file. start and end are inclusive byte indexes and are checked
  // only when partial is true.
  struct Case {
    const char* header;
    bool partial;
    uint64_t start, end;
  };
  // Every case is for a 1000-byte file. bytes=-5000 asks for more than the file, so it gives
  // 0..999. bytes=2000- starts past the last index, 999, so it falls back to the whole file.
  // bytes=500-100 is reversed and also gives the whole file.
  const std::vector<Case> cases = {
      {"", false, 0, 0},
      {"bytes=0-", true, 0, 999},
      {"bytes=100-199", true, 100, 199},
      {"bytes=-100", true, 900, 999},  // the last 100 bytes
      {"bytes=-5000", true, 0, 999},   // more than the file: all of it
      {"bytes=-0", false, 0, 0},
      {"bytes=2000-", false, 0, 0},
      {"bytes=999-", true, 999, 999},
      {"bytes=500-100", false, 0, 0},
      {"bytes=900-5000", true, 900, 999},  // an end past the file is capped
      {"items=0-10", false, 0, 0},
      {"bytes=0-10\x01", false, 0, 0},  // not visible ASCII
      {"bytes=x-10", true, 0, 10},      // a start that is no number counts as 0
  };
  for (const auto& c : cases) {
    const ByteSpan s = requested_range(c.header, 1000);
    EXPECT_EQ(s.partial, c.partial) << c.header;
    if (c.partial) {
      EXPECT_EQ(s.start, c.start) << c.header;
      EXPECT_EQ(s.end, c.end) << c.header;
    }
  }
  // A zero-length file never gives a partial range, even for bytes=0-.
  EXPECT_FALSE(requested_range("bytes=0-", 0).partial);
}

TEST(DownloadLinks, TokensAreFreshUuids) {
  const std::string a = new_uuid(), b = new_uuid();
  EXPECT_NE(a, b);
  // 36 characters, with 4 at index 14 and one of 8, 9, a or b at index 19: the layout of a random
  // version-4 UUID.
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(std::string("89ab").find(a[19]) != std::string::npos);
  EXPECT_TRUE(timed_token("vid_").starts_with("vid_"));
}

TEST(LocalAddress, SkipsVirtualAdaptersAndFallsBack) {
  using A = platform::InterfaceAddress;
  EXPECT_EQ(choose_local_address({{"VMware Network Adapter VMnet8", false, "192.168.56.1"},
                                  {"Wi-Fi", false, "192.168.1.20"}},
                                 std::nullopt),
            "192.168.1.20");
  EXPECT_EQ(choose_local_address({{"vEthernet (WSL)", false, "172.20.0.1"},
                                  {"lo", false, "127.0.0.1"},
                                  {"eth0", true, "fe80::1"},
                                  {"eth0", false, "10.0.0.7"}},
                                 std::nullopt),
            "10.0.0.7");
  // Only an address without an accepted prefix: the default route's interface.
  const std::vector<A> cgnat = {{"wlan0", false, "100.64.0.5"}};
  // An address outside the accepted prefixes is used only when it sits on the default route's
  // interface. Otherwise, or when there are no interfaces at all, the answer is 127.0.0.1.
  EXPECT_EQ(choose_local_address(cgnat, std::string("wlan0")), "100.64.0.5");
  EXPECT_EQ(choose_local_address(cgnat, std::nullopt), "127.0.0.1");
  EXPECT_EQ(choose_local_address({}, std::string("eth0")), "127.0.0.1");
  EXPECT_EQ(choose_local_address({{"tailscale0", false, "100.100.1.1"}, {"docker0", false, "172.17.0.1"}},
                                 std::nullopt),
            "172.17.0.1");
}

TEST(Multipart, WholeAndStreamedBodiesAgree) {
  const std::string boundary = "----WebKitFormBoundaryABC123";
  // A 27-byte value holding CR LF pairs, a line that looks like a delimiter, NUL and 0xff bytes. A
  // part may only end at CRLF followed by -- and the real boundary.
  std::string binary("\r\n--not-the-boundary\0\xff\r\n--", 27);
  const std::string body = "--" + boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"metadata\"\r\n"
                           "Content-Type: application/json\r\n\r\n"
                           "{\"a\":1}\r\n--" + boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"data\"; filename=\"chunk.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           binary + "\r\n--" + boundary + "--\r\n";
  auto parts = parse_multipart(body, boundary);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].head.name, "metadata");
  EXPECT_EQ((*parts)[0].data, "{\"a\":1}");
  EXPECT_EQ((*parts)[1].head.filename, "chunk.bin");
  EXPECT_EQ((*parts)[1].data, binary);

  // Fed in every piece size from 1 byte up, the stream sees the same parts.
  for (size_t piece : {1u, 2u, 5u, 17u, 64u, 1000u}) {
    std::vector<std::string> names, datas;
    // The first callback records the part's name and opens a new data slot. The second appends
    // each data piece to that slot. The third takes no arguments. All three return true to keep
    // the stream going.
    MultipartStream stream(boundary, {[&](const PartHead& h) { names.push_back(h.name); datas.emplace_back(); return true; },
                                      [&](std::string_view d) { datas.back().append(d); return true; },
                                      [] { return true; }});
    for (size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(stream.feed(std::string_view(body).substr(at, piece))) << piece;
    }
    EXPECT_TRUE(stream.complete());
    EXPECT_EQ(names, (std::vector<std::string>{"metadata", "data"}));
    EXPECT_EQ(datas, (std::vector<std::string>{"{\"a\":1}", binary}));
  }

  // Dropping the last 30 bytes removes the closing delimiter and the end of the data, so the
  // whole-body parser refuses it.
  EXPECT_FALSE(parse_multipart(body.substr(0, body.size() - 30), boundary));  // cut short
  EXPECT_FALSE(parse_multipart("garbage", boundary));
  // The boundary parameter may be quoted, the media type matches regardless of case, and other
  // parameters may come first. A type without a boundary, or one that is not multipart, gives
  // none.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"abc\""), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=x1"), "x1");
  EXPECT_FALSE(multipart_boundary("multipart/form-data"));
  EXPECT_FALSE(multipart_boundary("application/json; boundary=x"));
}

// The parts a body gives when streamed in pieces of `piece` bytes; none when the stream refuses it.
std::optional<std::vector<std::string>> streamed_datas(const std::string& body,
                                                       const std::string& boundary, size_t piece) {
  std::vector<std::string> datas;
  MultipartStream stream(boundary, {[&](const PartHead&) { datas.emplace_back(); return true; },
                                    [&](std::string_view d) { datas.back().append(d); return true; },
                                    [] { return true; }});
  // A refused feed or an unfinished stream gives nullopt, so callers can compare acceptance
  // directly with parse_multipart's.
  for (size_t at = 0; at < body.size(); at += piece) {
    if (!stream.feed(std::string_view(body).substr(at, piece))) return std::nullopt;
  }
  if (!stream.complete()) return std::nullopt;
  return datas;
}

// Both parsers must apply the same two limits: at most 64 blanks between the boundary and its
// CRLF, and at most 16 KiB of part headers. The stream must agree however its input is split.
TEST(Multipart, PaddingAndHeaderLimitsAreOneRuleWhateverThePieces) {
  const std::string boundary = "b0und";
  const std::string disposition = "Content-Disposition: form-data; name=\"f\"";
  // Headers exactly at the limit, one byte over it.
  const auto headers_of = [&](size_t size) {
    std::string h = disposition + "\r\nX-Pad: ";
    // Pads with p so the headers are exactly size bytes. For 16384, that is the disposition, CRLF
    // and "X-Pad: ", with the rest filled by p.
    return h + std::string(size - h.size(), 'p');
  };
  const struct {
    const char* what;
    std::string padding;
    std::string headers;
    bool accepted;
  } cases[] = {
      {"no padding", "", disposition, true},
      {"64 blanks of padding", std::string(32, ' ') + std::string(32, '\t'), disposition, true},
      {"65 blanks of padding", std::string(65, ' '), disposition, false},
      {"300 blanks of padding", std::string(300, ' '), disposition, false},
      {"16 KiB of headers", "", headers_of(16 * 1024), true},
      {"16 KiB and a byte of headers", "", headers_of(16 * 1024 + 1), false},
  };
  for (const auto& c : cases) {
    const std::string body = "--" + boundary + c.padding + "\r\n" + c.headers + "\r\n\r\nvalue\r\n--" +
                             boundary + "--\r\n";
    const auto whole = parse_multipart(body, boundary);
    EXPECT_EQ(whole.has_value(), c.accepted) << c.what;
    if (whole) {
      ASSERT_EQ(whole->size(), 1u) << c.what;
      EXPECT_EQ((*whole)[0].data, "value") << c.what;
    }
    // Piece sizes of 1, 3, 61 and the whole body, so each limit is crossed both inside one piece
    // and across pieces.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{61}, body.size()}) {
      const auto streamed = streamed_datas(body, boundary, piece);
      EXPECT_EQ(streamed.has_value(), c.accepted) << c.what << ", pieces of " << piece;
      if (streamed) {
        EXPECT_EQ(*streamed, std::vector<std::string>{"value"}) << c.what;
      }
    }
  }
}

TEST(ReceivedNames, StayOneFileInsideTheFolder) {
  EXPECT_EQ(safe_file_name("../../etc/passwd"), "passwd");
  EXPECT_EQ(safe_file_name("..\\..\\Windows\\evil.exe"), "evil.exe");
  EXPECT_EQ(safe_file_name(".."), "unknown");
  EXPECT_EQ(safe_file_name(""), "unknown");
  EXPECT_EQ(safe_file_name("a\nb\x01.txt"), "a_b_.txt");
  const std::string long_name = std::string(300, 'x') + ".jpeg";
  const std::string cut = safe_file_name(long_name);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".jpeg"));
  // numbered_name inserts " (n)" before the extension when n is above 0, or at the end when there
  // is no extension.
  EXPECT_EQ(numbered_name("photo.jpg", 0), "photo.jpg");
  EXPECT_EQ(numbered_name("photo.jpg", 2), "photo (2).jpg");
  EXPECT_EQ(numbered_name("README", 1), "README (1)");
  // An image content type gives image. Under octet-stream, .MOV still counts as video regardless
  // of case, while .png stays file.
  EXPECT_EQ(received_file_type("application/octet-stream", "clip.MOV"), "video");
  EXPECT_EQ(received_file_type("application/octet-stream", "pic.png"), "file");
  EXPECT_EQ(received_file_type("image/png", "x"), "image");
}

TEST(ChunkMetadata, AllFieldsButContentTypeAreRequired) {
  // Every field except content_type is required, and unknown fields such as extra are ignored. A
  // negative chunk_index is refused.
  const std::string full =
      R"({"upload_id":"1_a","chunk_index":0,"total_chunks":3,"file_name":"f.bin","total_size":5,"sender_id":"s","sender_name":"n","content_type":"image/png","extra":1})";
  auto m = parse_chunk_metadata(full);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total_chunks, 3u);
  EXPECT_EQ(m->content_type, "image/png");
  EXPECT_TRUE(parse_chunk_metadata(
      R"({"upload_id":"1_a","chunk_index":0,"total_chunks":3,"file_name":"f","total_size":5,"sender_id":"s","sender_name":"n"})"));
  EXPECT_FALSE(parse_chunk_metadata(R"({"upload_id":"1_a","chunk_index":0})"));
  EXPECT_FALSE(parse_chunk_metadata(
      R"({"upload_id":"1_a","chunk_index":-1,"total_chunks":3,"file_name":"f","total_size":5,"sender_id":"s","sender_name":"n"})"));
  EXPECT_FALSE(parse_chunk_metadata("not json"));
  // Nesting deep enough to overflow the stack while the value is built is refused unread.
  const std::string deep = R"({"upload_id":"1_a","x":)" + std::string(100000, '[') +
                           std::string(100000, ']') + R"(,"chunk_index":0})";
  EXPECT_FALSE(parse_chunk_metadata(deep));
}

TEST(Pairing, KeysAndCookies) {
  auto a = make_access_key();
  auto b = make_access_key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(a.value().size(), 32u);  // 128 bits
  EXPECT_TRUE(is_usable_key(a.value()));
  EXPECT_FALSE(is_usable_key("short"));
  EXPECT_TRUE(key_matches(a.value(), a.value()));
  EXPECT_FALSE(key_matches(a.value(), b.value()));
  // Two empty strings never match, so an empty key cannot pair.
  EXPECT_FALSE(key_matches("", ""));
  EXPECT_EQ(cookie_value("a=1; nubo_transfer_key=abc; b=2", "nubo_transfer_key"), "abc");
  // The name must match a whole cookie name; a cookie that merely ends with it does not count.
  EXPECT_EQ(cookie_value("xnubo_transfer_key=abc", "nubo_transfer_key"), std::nullopt);
  const std::string cookie = pairing_cookie("abc");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The pairing address carries the key as a query, which the page route trades for the cookie.
  EXPECT_EQ(pairing_address("192.168.1.20", 12345, "abc"), "http://192.168.1.20:12345/?key=abc");
}

}  // namespace
}  // namespace nubo::transfer
