// The transfer routes as plain functions: requests in, answers out, no socket.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "transfer/serve_routes.h"
#include "transfer_fixture.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;

// Combines the gtest base with TransferFixture, so each test gets a fresh service, fresh folders
// and a fresh event log. The helpers below wrap the request shapes the tests repeat.
class TransferRoutes : public ::testing::Test, public TransferFixture {
 protected:
  // Posts json to /send_text as a paired phone. type lets a test send a wrong Content-Type to
  // reach the 415 case.
  net::Response send_text(const std::string& json, const std::string& type = "application/json") {
    net::Request r = request("POST", "/send_text");
    r.headers.set("Content-Type", type);
    return send(r, json);
  }

  // Sends one chunk of the given upload as a paired phone. Index, total and name go in the JSON
  // metadata part, and data goes in the binary part.
  net::Response chunk(const std::string& id, uint64_t index, uint64_t total,
                      const std::string& name, const std::string& data,
                      const std::string& type = "") {
    Form f = chunk_form(id, index, total, name, data, type);
    net::Request r = request("POST", "/upload_chunk");
    r.headers.set("Content-Type", f.content_type());
    return send(r, f.done());
  }

  std::vector<ClipboardEntry> history() {
    // Reads every clipboard_history row in id order straight from the database, bypassing the
    // service. A failed query fails the test and yields an empty list.
    auto rows = app->db.lock()->query_entries(
        "SELECT " + std::string(kEntryColumns) + " FROM clipboard_history ORDER BY id",
        [](Statement&) {});
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? rows.value() : std::vector<ClipboardEntry>{};
  }

  fs::path write_file(const std::string& name, const std::string& content) {
    fs::path p = dir / name;
    // The ofstream is a temporary, so it is flushed and closed before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Reads the answer's body, from the file when it is one.
  static std::string body_of(const net::Response& r) {
    // A file answer holds an open file plus an offset and length instead of a body. That slice is
    // read back so that ranged and whole answers compare the same way.
    if (!r.file) return r.body;
    std::string out(r.file->length, '\0');
    auto n = r.file->file->read_at(r.file->offset, out.data(), out.size());
    EXPECT_TRUE(n.ok());
    return out;
  }
};

TEST_F(TransferRoutes, EveryRouteNeedsTheKey) {
  // Every listed route, including an unknown path, must answer 401 with a text mentioning QR when
  // the request is unpaired. So not even the 404 is reachable without the key.
  for (auto [method, target] : std::vector<std::pair<const char*, const char*>>{
           {"GET", "/"}, {"GET", "/ws"}, {"GET", "/poll?last_id=0"}, {"POST", "/upload"},
           {"POST", "/upload_chunk"}, {"POST", "/send_text"}, {"GET", "/download/fallback_x"},
           {"GET", "/nowhere"}}) {
    net::Response r = send(request(method, target, false), "{}");
    EXPECT_EQ(r.status, 401u) << target;
    EXPECT_NE(r.body.find("QR"), std::string::npos) << target;
    // A wrong key is no better than none.
    net::Request wrong = request(method, target, false);
    wrong.headers.set("Cookie", std::string(transfer::kKeyCookie) + "=" + std::string(32, 'a'));
    EXPECT_EQ(send(wrong, "{}").status, 401u) << target;
  }
  // None of the refused /send_text bodies reached the conversation.
  EXPECT_TRUE(service().chat_history().empty());
  // The key in the address works as well as the cookie.
  EXPECT_EQ(send(request("GET", "/poll?key=" + key(), false)).status, 200u);
  // An old key stops working once the key is turned.
  const std::string old = key();
  // Rotation also writes the new key to settings, which the last check reads back.
  ASSERT_TRUE(service().rotate_key().ok());
  EXPECT_NE(key(), old);
  EXPECT_EQ(send(request("GET", "/poll?key=" + old, false)).status, 401u);
  EXPECT_EQ(setting(std::string(transfer::kKeySetting)), key());
}

TEST_F(TransferRoutes, RouteTableAnswers404And405) {
  // With the key present, the answers differ by case: an unknown path gets an empty 404, a known
  // path with the wrong method gets 405, and /ws without upgrade headers gets 426.
  EXPECT_EQ(send(request("GET", "/nowhere")).status, 404u);
  EXPECT_TRUE(send(request("GET", "/nowhere")).body.empty());
  // A /download/ path with an empty token counts as an unknown path, not as a download.
  EXPECT_EQ(send(request("GET", "/download/")).status, 404u);
  EXPECT_EQ(send(request("POST", "/")).status, 405u);
  EXPECT_EQ(send(request("GET", "/send_text")).status, 405u);
  EXPECT_EQ(send(request("PUT", "/upload_chunk")).status, 405u);
  EXPECT_EQ(send(request("POST", "/download/abc")).status, 405u);
  EXPECT_EQ(send(request("GET", "/ws")).status, 426u);  // not an upgrade
}

TEST_F(TransferRoutes, PagePairsTheBrowserAndFillsTheTheme) {
  *app->settings.theme.lock() = "mica";
  // A first load paired through ?key= gets the same key back as an HttpOnly cookie, so later loads
  // need no query.
  net::Response first = send(request("GET", "/?key=" + key(), false));
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.headers.get("Content-Type"), "text/html; charset=utf-8");
  const auto cookie = first.headers.get("Set-Cookie");
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(cookie->starts_with(std::string(transfer::kKeyCookie) + "=" + key() + ";"));
  EXPECT_NE(cookie->find("HttpOnly"), std::string::npos);
  // The theme setting set above becomes the class name on the page.
  EXPECT_NE(first.body.find("class=\"theme-mica\""), std::string::npos);
  EXPECT_NE(first.body.find("<title>Nubo 终端传输</title>"), std::string::npos);
  EXPECT_NE(first.body.find("data:image/png;base64,iVBOR"), std::string::npos);
  // No template placeholder is left unfilled in the rendered page.
  EXPECT_EQ(first.body.find("{{"), std::string::npos);
  // Later loads come with the cookie and need no new one.
  net::Response again = send(request("GET", "/"));
  EXPECT_EQ(again.status, 200u);
  EXPECT_FALSE(again.headers.get("Set-Cookie"));
  // A theme cannot inject markup.
  EXPECT_EQ(transfer::render_phone_page("x\"><script>").find("theme-x\"><script>"), std::string::npos);
}

// Walks /send_text through three settings: auto-copy off, auto-copy on with persistence, and
// auto-copy on without persistence. Each error status then follows in turn.
TEST_F(TransferRoutes, SendTextReachesTheConversationAndWithAutoCopyTheHistory) {
  // Auto-copy off: delivered all the same, no history entry.
  net::Response r = send_text(R"({"content":"hello","sender_id":"mobile_x","sender_name":"iPhone"})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "Text received");
  auto chat = service().chat_history();
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].direction, "in");
  EXPECT_EQ(chat[0].msg_type, "text");
  EXPECT_EQ(chat[0].sender_name, "iPhone");
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(events_named("new-chat-message").size(), 1u);

  // Auto-copy on: a history row with a cut preview; defaults for a nameless sender.
  app->settings.file_transfer_auto_copy = true;
  std::string long_text;
  // 150 copies of a three-byte UTF-8 character make 450 bytes. The expected preview is the first
  // 300 bytes plus "...", which is exactly 100 whole characters.
  for (int i = 0; i < 150; ++i) long_text += "字";
  EXPECT_EQ(send_text(Json{{"content", long_text}}.dump()).status, 200u);
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content, long_text);
  EXPECT_EQ(rows[0].preview, long_text.substr(0, 300) + "...");
  // The body carried only content, so the sender id and name fall back to their defaults.
  EXPECT_EQ(service().chat_history().back().sender_id, "mobile");
  EXPECT_EQ(service().chat_history().back().sender_name, "手机");
  auto changed = events_named("clipboard-changed");
  ASSERT_EQ(changed.size(), 1u);
  // The clipboard-changed payload is the new row's id.
  EXPECT_EQ(changed[0], rows[0].id);

  // Persistence off: a session entry instead of a row.
  app->settings.persistent = false;
  EXPECT_EQ(send_text(R"({"content":"in memory"})").status, 200u);
  auto session = *app->session_history.lock();
  ASSERT_EQ(session.size(), 1u);
  // Session entries get negative ids, keeping them apart from database row ids. The database still
  // holds only the earlier row.
  EXPECT_LT(session[0].id, 0);
  EXPECT_EQ(session[0].source_app, "File Transfer");
  EXPECT_EQ(history().size(), 1u);

  // The error statuses are: wrong Content-Type gives 415; unparsable JSON gives 400; 100000 levels
  // of nesting also give 400 rather than being parsed; content that is missing or not a string
  // gives 422.
  EXPECT_EQ(send_text(R"({"content":"x"})", "text/plain").status, 415u);
  EXPECT_EQ(send_text("{not json").status, 400u);
  EXPECT_EQ(send_text(R"({"content":"x","a":)" + std::string(100000, '[') +
                      std::string(100000, ']') + R"(,"b":0})")
                .status,
            400u);
  EXPECT_EQ(send_text(R"({"text":"x"})").status, 422u);
  EXPECT_EQ(send_text(R"({"content":5})").status, 422u);
}

TEST_F(TransferRoutes, ChunkedUploadLandsWholeWithItsName) {
  // 2 << 20 is 2 MiB and 1 << 20 is 1 MiB, so the file is 5 MiB sent in three chunks: 2, 2 and 1
  // MiB.
  const std::string a(2 << 20, 'a'), b(2 << 20, 'b'), c(1 << 20, 'c');
  EXPECT_EQ(chunk("1700000000000_abcdefghi", 0, 3, "holiday.bin", a).body, "Chunk received");
  EXPECT_EQ(chunk("1700000000000_abcdefghi", 1, 3, "holiday.bin", b).body, "Chunk received");
  net::Response done = chunk("1700000000000_abcdefghi", 2, 3, "holiday.bin", c);
  EXPECT_EQ(done.status, 200u);
  EXPECT_EQ(done.body, "Upload complete");
  auto files = names_in(downloads);
  ASSERT_EQ(files.size(), 1u);  // no ".tmp_" left
  // The saved name is 14 digits, an underscore and the sent name.
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{14}_holiday\.bin)"))) << files[0];
  EXPECT_EQ(read_file(downloads / files[0]), a + b + c);
  auto chat = service().chat_history();
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].msg_type, "file");
  // For a non-image file, both content and file_path are the saved path, not a download link.
  EXPECT_EQ(chat[0].content, (downloads / files[0]).string());
  EXPECT_EQ(chat[0].file_path, (downloads / files[0]).string());
  EXPECT_EQ(chat[0].sender_name, "Pixel");
  // Only the owner's read and write bits are set on the saved file.
  EXPECT_EQ(fs::status(downloads / files[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TransferRoutes, RepeatedChunksAreAcknowledgedNotAppended) {
  // Chunks must arrive in order. A resent earlier index is acknowledged without being written
  // again. A later index is refused with 409 naming the chunk that is expected. A resent final
  // chunk answers complete again without finalizing twice.
  EXPECT_EQ(chunk("u1", 0, 3, "r.txt", "AAA").body, "Chunk received");
  EXPECT_EQ(chunk("u1", 0, 3, "r.txt", "AAA").body, "Chunk received");  // a retry
  net::Response ahead = chunk("u1", 2, 3, "r.txt", "CCC");
  EXPECT_EQ(ahead.status, 409u);
  EXPECT_NE(ahead.body.find("chunk 1"), std::string::npos);
  EXPECT_EQ(chunk("u1", 1, 3, "r.txt", "BBB").body, "Chunk received");
  EXPECT_EQ(chunk("u1", 2, 3, "r.txt", "CCC").body, "Upload complete");
  EXPECT_EQ(chunk("u1", 2, 3, "r.txt", "CCC").body, "Upload complete");  // answer lost, resent
  auto files = names_in(downloads);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(downloads / files[0]), "AAABBBCCC");
  EXPECT_EQ(service().chat_history().size(), 1u);  // finalized once
}

TEST_F(TransferRoutes, NamesFromDevicesStayInsideTheFolder) {
  // Upload ids and file names with .. and either kind of slash still end up in downloads, reduced
  // to their last component.
  EXPECT_EQ(chunk("../../evil", 0, 1, "../../../outside.txt", "x").body, "Upload complete");
  EXPECT_EQ(chunk("..\\up2", 0, 1, "..\\..\\win.txt", "y").body, "Upload complete");
  auto files = names_in(downloads);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].ends_with("_outside.txt") || files[1].ends_with("_outside.txt"));
  EXPECT_TRUE(files[0].ends_with("_win.txt") || files[1].ends_with("_win.txt"));
  EXPECT_FALSE(fs::exists(dir / "outside.txt"));
  EXPECT_FALSE(fs::exists(dir / "win.txt"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside.txt"));
}

TEST_F(TransferRoutes, SameNameInTheSameSecondKeepsBothFiles) {
  // Two uploads with one name, sent back to back, must give two files with both contents intact
  // rather than one overwriting the other.
  EXPECT_EQ(chunk("one", 0, 1, "same.txt", "first").body, "Upload complete");
  EXPECT_EQ(chunk("two", 0, 1, "same.txt", "second").body, "Upload complete");
  auto files = names_in(downloads);
  ASSERT_EQ(files.size(), 2u);
  std::string all = read_file(downloads / files[0]) + read_file(downloads / files[1]);
  EXPECT_TRUE(all == "firstsecond" || all == "secondfirst");
}

TEST_F(TransferRoutes, ChunkRequestErrors) {
  // Each malformed chunk request reuses r with a new Content-Type. The plain-text body names the
  // missing part.
  Form no_meta;
  no_meta.field("data", "x", "application/octet-stream", "chunk.bin");
  net::Request r = request("POST", "/upload_chunk");
  r.headers.set("Content-Type", no_meta.content_type());
  EXPECT_EQ(send(r, no_meta.done()).body, "Missing metadata");

  Form bad_meta;
  bad_meta.field("metadata", "{not json", "application/json");
  bad_meta.field("data", "x", "application/octet-stream", "chunk.bin");
  r.headers.set("Content-Type", bad_meta.content_type());
  EXPECT_EQ(send(r, bad_meta.done()).status, 400u);

  Form no_data;
  no_data.field("metadata", chunk_metadata("u", 0, 1, "f"), "application/json");
  r.headers.set("Content-Type", no_data.content_type());
  EXPECT_EQ(send(r, no_data.done()).body, "Missing data");

  // A multipart type with no boundary parameter gives 400 whatever the body.
  r.headers.set("Content-Type", "multipart/form-data");
  EXPECT_EQ(send(r, "x").status, 400u);

  // Far above the page's 2 MiB: refused with a clear text.
  Form huge = chunk_form("big", 0, 1, "big.bin", std::string(17u << 20, 'z'));
  r.headers.set("Content-Type", huge.content_type());
  net::Response too_large = send(r, huge.done());
  EXPECT_EQ(too_large.status, 413u);
  EXPECT_NE(too_large.body.find("16 MiB"), std::string::npos);
  EXPECT_TRUE(names_in(downloads).empty());
}

TEST_F(TransferRoutes, ReceivedImagesAndAutoCopyAndAutoOpen) {
  // Auto-copy is switched on through app->settings, and auto-open through the settings table.
  app->settings.file_transfer_auto_copy = true;
  ASSERT_TRUE(app->db.lock()->set_setting("file_transfer_auto_open", "true").ok());
  EXPECT_EQ(chunk("img", 0, 1, "cat.png", "PNGDATA", "image/png").body, "Upload complete");
  auto chat = service().chat_history();
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].msg_type, "image");
  // Images get a /download/ link instead of a local path. The clipboard row stores the same link
  // with an [Image] preview, and the link serves the bytes.
  ASSERT_TRUE(chat[0].content.starts_with("/download/"));
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content_type, "image");
  EXPECT_EQ(rows[0].preview, "[Image]");
  EXPECT_EQ(rows[0].content, chat[0].content);
  // The link serves the file.
  net::Response got = send(request("GET", chat[0].content));
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(body_of(got), "PNGDATA");
  std::lock_guard lock(opened_mutex);
  // With auto-open on, the downloads folder was opened exactly once.
  EXPECT_EQ(opened, std::vector<std::string>{downloads.string()});
}

TEST_F(TransferRoutes, WholeFileUploadIsStreamedToDisk) {
  // Each byte is i*7 mod 256, and since 7 shares no factor with 256, every run of 256 bytes holds
  // every byte value. The data therefore includes CR, LF and '-' at many positions.
  std::string big(3u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Form f;
  // Two plain fields and two file parts; the second file name starts with ../, which must be
  // stripped.
  f.field("sender_id", "mobile_q").field("sender_name", "Tablet");
  f.field("file", big, "application/octet-stream", "data.bin");
  f.field("file", "tiny", "text/plain", "../note.txt");
  net::Request r = request("POST", "/upload");
  r.headers.set("Content-Type", f.content_type());
  net::Response answer = send(r, f.done());
  EXPECT_EQ(answer.body, "Upload successful");
  auto files = names_in(downloads);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& name : files) {
    if (name.ends_with("_data.bin")) EXPECT_EQ(read_file(downloads / name), big);
    else EXPECT_TRUE(name.ends_with("_note.txt")) << name;
  }
  EXPECT_EQ(service().chat_history().back().sender_name, "Tablet");

  Form none;
  none.field("sender_id", "x");
  r.headers.set("Content-Type", none.content_type());
  // A form with no file part answers "Upload failed".
  EXPECT_EQ(send(r, none.done()).body, "Upload failed");
  // A body cut in the middle of a file leaves nothing behind.
  Form cut;
  cut.field("file", std::string(100000, 'q'), "application/octet-stream", "cut.bin");
  r.headers.set("Content-Type", cut.content_type());
  // The first 50000 bytes stop inside the file data with no closing delimiter. The answer is 400,
  // and no partial file is kept, so the count stays at 2.
  EXPECT_EQ(send(r, cut.body.substr(0, 50000)).status, 400u);
  EXPECT_EQ(names_in(downloads).size(), 2u);
}

TEST_F(TransferRoutes, DownloadsServeRangesAndHeaders) {
  // 1000 bytes cycling through a..z, so any slice can be checked with substr.
  std::string content(1000, '\0');
  for (int i = 0; i < 1000; ++i) content[i] = static_cast<char>('a' + i % 26);
  const fs::path file = write_file("a b 图.txt", content);
  service().register_download("tok", "/nonexistent");
  service().register_download("tok", file.string());  // the last registration counts

  // The ?name= query does not change the header. The disposition uses the file's own name, both
  // quoted raw and percent-encoded in filename*.
  net::Response whole = send(request("GET", "/download/tok?name=x"));
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(body_of(whole), content);
  EXPECT_EQ(whole.headers.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.headers.get("Content-Type"), "text/plain");
  EXPECT_EQ(whole.headers.get("Content-Disposition"),
            "attachment; filename=\"a b 图.txt\"; filename*=UTF-8''a%20b%20%E5%9B%BE.txt");

  auto ranged = [&](const std::string& range) {
    net::Request r = request("GET", "/download/tok");
    r.headers.set("Range", range);
    return send(r);
  };
  // bytes=-100 is a suffix range: the last 100 of 1000 bytes, 900..999, answered with 206 and a
  // Content-Range.
  net::Response tail = ranged("bytes=-100");
  EXPECT_EQ(tail.status, 206u);
  EXPECT_EQ(body_of(tail), content.substr(900));
  EXPECT_EQ(tail.headers.get("Content-Range"), "bytes 900-999/1000");
  net::Response middle = ranged("bytes=100-199");
  EXPECT_EQ(body_of(middle), content.substr(100, 100));
  // A start past the end is not an error here; the answer is the whole file with 200.
  net::Response beyond = ranged("bytes=2000-");
  EXPECT_EQ(beyond.status, 200u);
  EXPECT_EQ(body_of(beyond).size(), 1000u);

  EXPECT_EQ(send(request("GET", "/download/unknown")).status, 404u);
  // Removing the file after registering it makes the token answer 404 with a text body.
  fs::remove(file);
  net::Response gone = send(request("GET", "/download/tok"));
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, "File not found");

  const fs::path video = write_file("clip.mp4", "....");
  service().register_download("vid", video.string());
  net::Response v = send(request("GET", "/download/vid"));
  // .mp4 maps to video/mp4 and is served inline, unlike the text file, which is an attachment.
  EXPECT_TRUE(v.headers.get("Content-Disposition")->starts_with("inline;"));
  EXPECT_EQ(v.headers.get("Content-Type"), "video/mp4");
}

TEST_F(TransferRoutes, PollAnswersMessagesAfterTheGivenId) {
  // Poll returns messages with an id above last_id. An unparsable last_id counts as 0, a leading +
  // is accepted, and no query at all returns every message.
  service().push_chat_message("out", "text", "one", "pc", "电脑", std::nullopt);
  service().push_chat_message("in", "text", "two", "m", "n", std::nullopt);
  const fs::path img = write_file("shot.png", "png");
  // An image message still at its local path (sent before the server had a link for it).
  service().chat.lock()->push_back({3, "out", "image", img.string(), 0, "pc", "电脑", img.string()});

  auto poll = [&](const std::string& q) { return Json::parse(send(request("GET", "/poll" + q)).body); };
  Json after1 = poll("?last_id=1");
  ASSERT_EQ(after1.size(), 2u);
  EXPECT_EQ(after1[0]["id"], 2);
  // An image message still at a local path is rewritten in the poll answer to a temp_ link
  // carrying its id and the file's base name. The stored message keeps its path.
  EXPECT_EQ(after1[1]["content"], "/download/temp_3?name=shot.png");
  EXPECT_EQ(service().chat_history()[2].content, img.string());  // the stored one is unchanged
  EXPECT_EQ(poll("?last_id=abc").size(), 3u);
  EXPECT_EQ(poll("?last_id=+2").size(), 1u);
  EXPECT_EQ(poll("").size(), 3u);
  // The rewritten link is registered and serves the file's bytes.
  EXPECT_EQ(body_of(send(request("GET", after1[1]["content"].get<std::string>()))), "png");
  // Keys in the documented order.
  std::vector<std::string> keys;
  for (auto& [k, v] : after1[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "direction", "msg_type", "content", "timestamp",
                                            "sender_id", "sender_name", "file_path"}));
}

}  // namespace
}  // namespace nubo::testing
