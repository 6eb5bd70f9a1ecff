/*
 * Checks the bridge access helpers one input at a time: token creation and comparison, Host and
 * Origin checks against a loopback port, percent decoding and encoding, splitting request targets
 * into path and query, and the page URL that carries port and token. It also covers Range header
 * parsing, content types by extension, and FileRoots, which serves an absolute path only when its
 * real location lies under a root. Table-driven cases print the failing input with each mismatch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/access.h"
#include "support/temp_dir.h"

namespace nubo::bridge {
namespace {

namespace fs = std::filesystem;

// A token is 64 lowercase hex characters, and two calls must differ.
TEST(AccessTest, TokensAreLongRandomHexAndCompareExactly) {
  auto a = make_token();
  auto b = make_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.value().size(), 64u);
  EXPECT_EQ(a.value().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.value(), b.value());

  const std::string t = a.value();
  EXPECT_TRUE(token_matches(t, t));
  EXPECT_FALSE(token_matches(t, b.value()));
  // A prefix or a longer string fails, so only the whole token matches.
  EXPECT_FALSE(token_matches(t, t.substr(0, 63)));
  EXPECT_FALSE(token_matches(t, t + "0"));
  EXPECT_FALSE(token_matches(t, ""));
  EXPECT_FALSE(token_matches("", ""));  // a server without a token admits nobody
}

TEST(AccessTest, HostAndOriginMustNameThisServerOnLoopback) {
  struct Case {
    const char* value;
    bool host_ok;
    bool origin_ok;
  };
  const Case cases[] = {
      {"127.0.0.1:4567", true, false},
      {"localhost:4567", true, false},
      {"LOCALHOST:4567", true, false},
      {"http://127.0.0.1:4567", false, true},
      {"http://localhost:4567", false, true},
      {"127.0.0.1", false, false},
      {"127.0.0.1:4568", false, false},
      {"evil.example:4567", false, false},
      {"127.0.0.1:4567.evil.example", false, false},
      {"http://127.0.0.1:4568", false, false},
      {"https://127.0.0.1:4567", false, false},
      {"http://evil.example", false, false},
      {"null", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_allowed(c.value, 4567), c.host_ok) << c.value;
    EXPECT_EQ(origin_allowed(c.value, 4567), c.origin_ok) << c.value;
  }
}

TEST(AccessTest, PercentDecodingRejectsBrokenEscapesAndNul) {
  EXPECT_EQ(percent_decode("/home/u/a%20b.png"), "/home/u/a b.png");
  EXPECT_EQ(percent_decode("%E4%BA%91"), "\xE4\xBA\x91");
  EXPECT_EQ(percent_decode("a+b"), "a+b");  // '+' is not a space outside forms
  EXPECT_EQ(percent_decode("%252e"), "%2e");  // decoded once only
  // Truncated escapes, non-hex digits and an escape that decodes to NUL all yield no value.
  for (const char* bad : {"%", "%2", "abc%", "%zz", "%0", "a%00b"}) {
    EXPECT_FALSE(percent_decode(bad)) << bad;
  }
  const std::string odd = "/tmp/x y/云#?&=%+.png";
  // Encoding and then decoding returns a path with spaces, non-ASCII and reserved characters
  // unchanged.
  EXPECT_EQ(percent_decode(percent_encode(odd)), odd);
}

TEST(AccessTest, TargetsSplitIntoPathAndQuery) {
  // Query values are percent-decoded: "%2Fhome%2Fa.png" becomes "/home/a.png".
  auto t = split_target("/file?path=%2Fhome%2Fa.png&token=abc");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/file");
  EXPECT_EQ(t->query.at("path"), "/home/a.png");
  EXPECT_EQ(t->query.at("token"), "abc");

  auto bare = split_target("/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  EXPECT_TRUE(bare->query.empty());

  // A second token could slip past a check that reads the other one.
  EXPECT_FALSE(split_target("/bridge?token=a&token=b"));
  // One broken escape in a value rejects the whole target.
  EXPECT_FALSE(split_target("/file?path=%zz"));
}

TEST(AccessTest, PageUrlRoundTripsAndRejectsOtherAddresses) {
  // The token travels in the fragment; parsing returns port and token.
  const std::string url = make_page_url(4567, "00ff");
  EXPECT_EQ(url, "http://127.0.0.1:4567/#token=00ff");
  auto a = parse_page_url(url);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->port, 4567);
  EXPECT_EQ(a->token, "00ff");
  // Rejected: empty input, port 0, a port above 65535, a non-loopback host, an empty or non-hex
  // token, and a non-numeric port.
  for (const char* bad : {"", "http://127.0.0.1:0/#token=00", "http://127.0.0.1:70000/#token=00",
                          "http://evil.example:80/#token=00", "http://127.0.0.1:80/#token=",
                          "http://127.0.0.1:80/#token=zz", "http://127.0.0.1:x/#token=00"}) {
    EXPECT_FALSE(parse_page_url(bad)) << bad;
  }
}

TEST(AccessTest, RangesFollowTheRules) {
  struct Case {
    const char* header;
    uint64_t size;
    ByteRange::Kind kind;
    uint64_t first;
    uint64_t length;
  };
  // Traces for size 100: "bytes=-30" is a suffix, giving first 70 and length 30; "bytes=90-1000"
  // is clipped at the last byte 99, giving length 10; "bytes=-300" covers the whole file as a
  // partial range 0 to 99. A start at or past the size, a zero suffix, or any range on an empty
  // file is unsatisfiable.
  const Case cases[] = {
      {"", 100, ByteRange::Whole, 0, 100},
      {"bytes=0-9", 100, ByteRange::Partial, 0, 10},
      {"bytes=90-", 100, ByteRange::Partial, 90, 10},
      {"bytes=90-1000", 100, ByteRange::Partial, 90, 10},
      {"bytes=-30", 100, ByteRange::Partial, 70, 30},
      {"bytes=-300", 100, ByteRange::Partial, 0, 100},
      {"bytes=99-99", 100, ByteRange::Partial, 99, 1},
      {"bytes=100-", 100, ByteRange::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, ByteRange::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRange::Unsatisfiable, 0, 0},
      // Not understood or not supported: the whole file.
      {"bytes=0-1,5-6", 100, ByteRange::Whole, 0, 100},
      {"bytes=9-3", 100, ByteRange::Whole, 0, 100},
      {"items=0-9", 100, ByteRange::Whole, 0, 100},
      {"bytes=a-b", 100, ByteRange::Whole, 0, 100},
      {"bytes=", 100, ByteRange::Whole, 0, 100},
      {"bytes=18446744073709551616-", 100, ByteRange::Whole, 0, 100},
  };
  for (const auto& c : cases) {
    const ByteRange r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // first and length carry no meaning for an unsatisfiable range, so they are checked only
    // otherwise.
    if (r.kind != ByteRange::Unsatisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

TEST(AccessTest, ContentTypesByExtension) {
  // Extensions match without regard to case. Only a few media types are known; html and a missing
  // extension both fall back to octet-stream.
  EXPECT_EQ(content_type_for("/a/b.PNG"), "image/png");
  EXPECT_EQ(content_type_for("/a/b.mp4"), "video/mp4");
  EXPECT_EQ(content_type_for("/a/b.webm"), "video/webm");
  EXPECT_EQ(content_type_for("/a/b.html"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/a/noext"), "application/octet-stream");
}

// root/sub/a.png is inside a root, and rootless/b.png sits in a sibling whose name begins with
// "root". outside/secret.txt is reachable from root through a file link and a folder link,
// inner-link.png points inside, and root-link is a folder link to root.
class FileRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "root" / "sub");
    fs::create_directories(tmp_ / "rootless");
    fs::create_directories(tmp_ / "outside");
    write(tmp_ / "root" / "sub" / "a.png");
    write(tmp_ / "rootless" / "b.png");
    write(tmp_ / "outside" / "secret.txt");
    fs::create_symlink(tmp_ / "outside" / "secret.txt", tmp_ / "root" / "link.txt");
    fs::create_directory_symlink(tmp_ / "outside", tmp_ / "root" / "linkdir");
    fs::create_symlink(tmp_ / "root" / "sub" / "a.png", tmp_ / "root" / "inner-link.png");
    // A root reached through a link, like a home folder that is one.
    fs::create_directory_symlink(tmp_ / "root", tmp_ / "root-link");
  }
  static void write(const fs::path& p) { std::ofstream(p) << "data"; }

  testing::TempDir tmp_;
};

TEST_F(FileRootsTest, ServesOnlyRegularFilesWhoseRealPathIsInside) {
  // missing-root does not exist; listing it must not stop the other root from serving.
  const FileRoots roots({tmp_ / "root", tmp_ / "missing-root"});
  const std::string base = tmp_.path().string();
  struct Case {
    std::string path;
    unsigned status;
  };
  // 200 means served, 404 missing inside a root, 403 outside a root or not a regular file, and 400
  // not absolute. A missing file outside gets 403, not 404.
  const Case cases[] = {
      {base + "/root/sub/a.png", 200},
      {base + "/root/./sub//a.png", 200},
      {base + "/root/inner-link.png", 200},
      {base + "/root/sub/../sub/a.png", 200},
      {base + "/root/sub/missing.png", 404},
      {base + "/root/sub", 403},                       // a folder
      {base + "/root/../outside/secret.txt", 403},     // climbing out by ".."
      {base + "/root/sub/../../outside/secret.txt", 403},
      {base + "/root/link.txt", 403},                  // a link that points out
      {base + "/root/linkdir/secret.txt", 403},        // through a linked folder
      {base + "/rootless/b.png", 403},                 // a sibling whose name starts alike
      {"/etc/passwd", 403},
      {base + "/outside/missing.txt", 403},            // no probing for files outside
      {"relative/a.png", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    const auto found = roots.resolve(c.path);
    EXPECT_EQ(found.status, c.status) << c.path;
    if (c.status == 200) {
      // Every accepted spelling resolves to the same canonical file.
      EXPECT_EQ(found.path, fs::canonical(tmp_ / "root" / "sub" / "a.png")) << c.path;
    }
  }
}

TEST_F(FileRootsTest, ARootReachedThroughALinkServesByEitherPath) {
  // The root is given only by its link, yet both the linked and the real spelling resolve, because
  // real paths are compared.
  const FileRoots roots({tmp_ / "root-link"});
  const std::string base = tmp_.path().string();
  for (const std::string& path : {base + "/root-link/sub/a.png", base + "/root/sub/a.png"}) {
    const auto found = roots.resolve(path);
    EXPECT_EQ(found.status, 200u) << path << ": " << found.reason;
  }
  // A link that points out is still refused and a missing file is still 404 when the root is a
  // link.
  EXPECT_EQ(roots.resolve(base + "/root-link/link.txt").status, 403u);
  EXPECT_EQ(roots.resolve(base + "/root-link/sub/missing.png").status, 404u);
}

}  // namespace
}  // namespace nubo::bridge
