// The transfer server over loopback: real sockets, libcurl and a WebSocket client.
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "bridge/client.h"
#include "core/command_table.h"
#include "net/http_server.h"
#include "support/call_command.h"
#include "transfer/transfer_commands.h"
#include "transfer_fixture.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
constexpr milliseconds kWait(20000);  // bounds only a test that went wrong

// Outcome of one libcurl request. status stays 0 when curl_easy_perform fails, so a transport
// failure never equals an expected 200, 206 or 401.
struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
};

// libcurl callback for both body and headers. It appends size * n bytes to the std::string passed
// as WRITEDATA or HEADERDATA. Returning the full count tells libcurl every byte was taken; a
// smaller value would end the transfer with an error.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request with libcurl to the loopback address.
Reply http(const std::string& method, const std::string& url,
           const std::vector<std::string>& headers = {}, const std::string* body = nullptr) {
  Reply r;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // CUSTOMREQUEST replaces only the method word. When a body is given, it is still sent even with
  // "GET", as the stranger test does.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kWait.count()));
  // "*" bypasses any proxy from the environment, so loopback requests reach the server directly.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (body) {
    // POSTFIELDS points at the caller's string without taking it, so body must stay alive through
    // curl_easy_perform. The explicit size keeps binary or NUL-containing bodies from being cut at
    // the first zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  // The response code is read only after a completed transfer; otherwise status keeps 0.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // The header list is freed only after perform, because libcurl reads it during the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// Polls condition every 20 ms until kWait runs out. It checks once more after the deadline, so a
// condition that turns true at the last moment still passes.
template <typename F>
bool eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return condition();
}

class TransferServer : public ::testing::Test, public TransferFixture {
 protected:
  // Registers the transfer commands in table before any test body calls call().
  TransferServer() { transfer::register_transfer_commands(table); }

  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return call_command(table, *app, name, args);
  }

  // Port 0 lets the system pick the port. The command answers with the port as a string, and this
  // returns 0 after recording a failure if the start was refused.
  uint16_t start() {
    auto r = call("toggle_file_server", {{"enabled", true}, {"port", 0}});
    EXPECT_TRUE(r.ok());
    return r.ok() ? static_cast<uint16_t>(std::stoi(r.value().get<std::string>())) : 0;
  }

  // Reads the live port each time, so after the server stops the URL carries port 0.
  std::string base() { return "http://127.0.0.1:" + std::to_string(service().server_info.port.load()); }
  // The pairing cookie built from the fixture's current key(); after a key rotation it yields the
  // new key.
  std::string cookie() { return "Cookie: " + std::string(transfer::kKeyCookie) + "=" + key(); }

  // form.done() produces the finished multipart body, which must exist before content_type() is
  // sent. paired = false omits the cookie to act as an unpaired client.
  Reply post_form(const std::string& path, Form& form, bool paired = true) {
    const std::string body = form.done();
    std::vector<std::string> h = {"Content-Type: " + form.content_type()};
    if (paired) h.push_back(cookie());
    return http("POST", base() + path, h, &body);
  }

  // Opens a WebSocket on /ws carrying the pairing cookie. It returns nullptr on failure, so
  // callers assert on the pointer before use.
  std::unique_ptr<bridge::BridgeClient> open_socket() {
    auto c = bridge::BridgeClient::connect(service().server_info.port.load(), "/ws",
                                           {{"Cookie", std::string(transfer::kKeyCookie) + "=" + key()}},
                                           kWait);
    EXPECT_TRUE(c.ok()) << c.error();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  // Maps a failed receive, or one that yields no message, to Json("<closed>"), so tests can
  // compare closure as a value; any other frame is parsed as JSON text.
  static Json next(bridge::BridgeClient& c) {
    auto m = c.receive(kWait);
    if (!m.ok() || !m.value()) return Json("<closed>");
    return Json::parse(*m.value());
  }

  CommandTable table;
};

TEST_F(TransferServer, PortSearchAndToggleAnswers) {
  // Someone else has 12345.
  auto busy = net::HttpServer::listen(runtime->context(), {"0.0.0.0", 12345}, [](net::Request&) {
    return net::Plan::respond(net::text_response(200, "other"));
  });
  // Before any start, queries and a stop request report "Server not running" and emit no status
  // event.
  EXPECT_EQ(call("get_transfer_address").error(), "Server not running");
  EXPECT_EQ(call("toggle_file_server", {{"enabled", false}}).value(), "Server not running");
  EXPECT_TRUE(events_named("file-server-status-changed").empty());

  auto started = call("toggle_file_server", {{"enabled", true}});
  ASSERT_TRUE(started.ok()) << started.error();
  const int port = std::stoi(started.value().get<std::string>());
  EXPECT_GT(port, 12345);
  auto status_events = events_named("file-server-status-changed");
  ASSERT_EQ(status_events.size(), 1u);
  EXPECT_EQ(status_events[0], (Json{{"enabled", true}, {"port", port}, {"ip", "192.168.7.9"}}));
  EXPECT_EQ(call("get_file_server_status").value(), status_events[0]);
  EXPECT_EQ(call("get_local_ip_addr").value(), "192.168.7.9");
  EXPECT_EQ(call("get_transfer_address").value(),
            "http://192.168.7.9:" + std::to_string(port) + "/?key=" + key());

  // A second enable is answered with text and emits no second status event.
  EXPECT_EQ(call("toggle_file_server", {{"enabled", true}}).value(), "Server already running");
  EXPECT_EQ(events_named("file-server-status-changed").size(), 1u);
  // Without the pairing cookie, /poll is refused.
  EXPECT_EQ(http("GET", base() + "/poll").status, 401);

  EXPECT_EQ(call("toggle_file_server", {{"enabled", false}}).value(), "Server stopped");
  status_events = events_named("file-server-status-changed");
  ASSERT_EQ(status_events.size(), 2u);
  // The stop event resets port to 0 and ip to an empty string.
  EXPECT_EQ(status_events[1], (Json{{"enabled", false}, {"port", 0}, {"ip", ""}}));
  EXPECT_EQ(call("get_file_server_status").value()["enabled"], false);

  // Port 0: the system's choice.
  EXPECT_NE(start(), 0);
}

TEST_F(TransferServer, ChunkedUploadOverTheWire) {
  start();
  // Chunk sizes are 2 << 20 = 2097152, 2097152 and 1 << 20 = 1048576 bytes, 5 MiB in all, each
  // filled with its own digit.
  const std::string parts[] = {std::string(2 << 20, '1'), std::string(2 << 20, '2'),
                               std::string(1 << 20, '3')};
  // Only the third of three chunks answers "Upload complete".
  const char* answers[] = {"Chunk received", "Chunk received", "Upload complete"};
  for (int i = 0; i < 3; ++i) {
    Form f = chunk_form("1700000000000_wire12345", i, 3, "wire.bin", parts[i]);
    Reply r = post_form("/upload_chunk", f);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, answers[i]);
  }
  // A retry of the last chunk after its answer was lost changes nothing.
  Form again = chunk_form("1700000000000_wire12345", 2, 3, "wire.bin", parts[2]);
  EXPECT_EQ(post_form("/upload_chunk", again).body, "Upload complete");
  auto files = names_in(downloads);
  ASSERT_EQ(files.size(), 1u);
  // The stored name has a prefix ending in "_" before the uploaded name.
  EXPECT_TRUE(files[0].ends_with("_wire.bin"));
  // The file is the three chunks joined in index order, with the repeated last chunk not appended
  // again.
  EXPECT_EQ(read_file(downloads / files[0]), parts[0] + parts[1] + parts[2]);

  // Without the key nothing lands.
  Form stranger = chunk_form("x", 0, 1, "stranger.txt", "spam");
  // The unpaired upload is refused, and downloads still holds only the earlier file.
  EXPECT_EQ(post_form("/upload_chunk", stranger, false).status, 401);
  EXPECT_EQ(names_in(downloads).size(), 1u);
}

TEST_F(TransferServer, EveryRouteRefusesAStrangerOverTheWire) {
  start();
  const std::string body = "{}";
  for (auto [method, path] : std::vector<std::pair<const char*, const char*>>{
           {"GET", "/"}, {"GET", "/ws"}, {"GET", "/poll"}, {"POST", "/upload"},
           {"POST", "/upload_chunk"}, {"POST", "/send_text"}, {"GET", "/download/x"}}) {
    // Every request carries a JSON body and content type, so a 401 cannot come from a missing or
    // malformed body.
    Reply r = http(method, base() + path, {"Content-Type: application/json"}, &body);
    EXPECT_EQ(r.status, 401) << path;
  }
  // Without a cookie the WebSocket handshake itself fails with an HTTP 401 status.
  auto ws = bridge::BridgeClient::connect(service().server_info.port.load(), "/ws", {}, kWait);
  ASSERT_FALSE(ws.ok());
  EXPECT_TRUE(ws.error().starts_with("HTTP 401")) << ws.error();
  // The QR address pairs: its answer sets the cookie.
  Reply page = http("GET", base() + "/?key=" + key());
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Set-Cookie: nubo_transfer_key="), std::string::npos);
}

TEST_F(TransferServer, LargeDownloadsAndRangesOverTheWire) {
  std::string content(5u << 20, '\0');
  // Each byte is derived from its index, for example i = 1 gives 131 >> 3 = 16, so a misplaced or
  // shifted range changes the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  const fs::path file = dir / "big.bin";
  std::ofstream(file, std::ios::binary) << content;

  // A link for the desktop while the server is off starts it and carries the key.
  auto link = call("get_download_url", {{"filePath", file.string()}});
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_TRUE(link.value().get<std::string>().starts_with("/download/fallback_"));
  EXPECT_EQ(events_named("file-server-status-changed").size(), 1u);
  const std::string url = base() + link.value().get<std::string>();
  // No cookie is sent, yet the download succeeds: the fallback link alone is accepted.
  Reply whole = http("GET", url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content);
  // A suffix range "-100" selects the last 100 bytes and answers 206.
  Reply tail = http("GET", url, {"Range: bytes=-100"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == content.substr(content.size() - 100));
  // Range ends are inclusive: 1000000 through 3999999 is 3,000,000 bytes.
  Reply middle = http("GET", url, {"Range: bytes=1000000-3999999"});
  EXPECT_EQ(middle.status, 206);
  EXPECT_TRUE(middle.body == content.substr(1000000, 3000000));
  // Keep-alive after a file: the same connection serves the next request.
  Reply small = http("GET", url, {"Range: bytes=0-9"});
  EXPECT_EQ(small.body, content.substr(0, 10));
}

TEST_F(TransferServer, PresenceAndLiveMessages) {
  start();
  auto first = open_socket();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->send(R"({"type":"identity","device_id":"mobile_x","device_name":"iPhone"})").ok());
  // The identifying page is answered with a devices_update that already lists it.
  Json update = next(*first);
  EXPECT_EQ(update["type"], "devices_update");
  ASSERT_EQ(update["devices"].size(), 1u);
  EXPECT_EQ(update["devices"][0]["name"], "iPhone");
  // The desktop event is emitted asynchronously, so it is polled for.
  ASSERT_TRUE(eventually([&] { return !events_named("online-devices-updated").empty(); }));

  auto second = open_socket();
  ASSERT_TRUE(second->send(R"({"type":"identity","device_id":"mobile_y","device_name":"Pixel"})").ok());
  // A new identity pushes the two-device list to every open page.
  EXPECT_EQ(next(*first)["devices"].size(), 2u);
  EXPECT_EQ(next(*second)["devices"].size(), 2u);
  EXPECT_EQ(call("get_online_devices").value().size(), 2u);

  // Junk from a page is ignored; the desktop's message reaches both pages.
  ASSERT_TRUE(first->send("not json").ok());
  // first's next message below is this chat, so the junk text produced no reply ahead of it.
  ASSERT_TRUE(call("send_chat_message", {{"msgType", "text"}, {"content", "<b>hi</b>"}}).ok());
  for (auto* c : {first.get(), second.get()}) {
    Json m = next(*c);
    EXPECT_EQ(m["content"], "<b>hi</b>");
    EXPECT_EQ(m["sender_id"], "pc");
  }

  // The same phone reloads: its new page identifies before the old one closes.
  auto reloaded = open_socket();
  ASSERT_TRUE(reloaded->send(R"({"type":"identity","device_id":"mobile_y","device_name":"Pixel"})").ok());
  // The same device_id from a new page keeps the count at 2, so the entry is replaced rather than
  // added.
  EXPECT_EQ(next(*reloaded)["devices"].size(), 2u);
  EXPECT_EQ(next(*first)["devices"].size(), 2u);
  second.reset();
  reloaded.reset();  // the page closes
  // After both mobile_y pages close, the next update first receives lists only mobile_x.
  Json left = next(*first);
  ASSERT_EQ(left["devices"].size(), 1u);
  EXPECT_EQ(left["devices"][0]["id"], "mobile_x");
  // The desktop list is updated asynchronously, so it is polled.
  ASSERT_TRUE(eventually([&] { return call("get_online_devices").value().size() == 1u; }));

  // Stopping the server closes the pages' connections.
  EXPECT_EQ(call("toggle_file_server", {{"enabled", false}}).value(), "Server stopped");
  // Stopping the server closes open sockets, which next() reports as closed.
  EXPECT_EQ(next(*first), Json("<closed>"));
  ASSERT_TRUE(eventually([&] { return call("get_online_devices").value().empty(); }));
}

TEST_F(TransferServer, TurningTheKeyDisconnectsPairedPages) {
  start();
  auto page = open_socket();
  ASSERT_TRUE(page);
  const std::string old_cookie = cookie();
  EXPECT_TRUE(call("rotate_transfer_key").ok());
  // Rotating the key closes the paired socket. The old cookie is then refused, while cookie(),
  // built from the new key, is accepted.
  EXPECT_EQ(next(*page), Json("<closed>"));
  EXPECT_EQ(http("GET", base() + "/poll", {old_cookie}).status, 401);
  EXPECT_EQ(http("GET", base() + "/poll", {cookie()}).status, 200);
}

TEST_F(TransferServer, FilesOfferedToPhones) {
  const fs::path txt = dir / "a.txt";
  std::ofstream(txt) << "text";
  // Before a start there is no address to offer, so the command fails.
  EXPECT_EQ(call("send_file_to_client", {{"filePath", txt.string()}}).error(),
            "Server not running or IP not detected");
  const uint16_t port = start();
  ASSERT_TRUE(call("send_file_to_client", {{"filePath", txt.string()}}).ok());
  auto m = service().chat_history().back();
  EXPECT_EQ(m.msg_type, "file");
  // A text file is offered as a full address with the IP, the port and a 36-character hex-and-dash
  // id, plus the name in the query.
  EXPECT_TRUE(std::regex_match(
      m.content, std::regex("http://192\\.168\\.7\\.9:" + std::to_string(port) +
                            "/download/[0-9a-f-]{36}\\?name=a\\.txt")))
      << m.content;
  const fs::path png = dir / "p q.png";
  std::ofstream(png) << "png";
  ASSERT_TRUE(call("send_file_to_client", {{"filePath", png.string()}}).ok());
  m = service().chat_history().back();
  EXPECT_EQ(m.msg_type, "image");
  // An image gets msg_type "image" and a relative link with a numeric prefix, and the space in the
  // name is encoded as %20.
  EXPECT_TRUE(std::regex_match(m.content, std::regex("/download/\\d+_[0-9a-f-]{36}\\?name=p%20q\\.png")))
      << m.content;
  EXPECT_EQ(m.file_path, png.string());
  // The relative image link works against the server when the cookie is sent.
  EXPECT_EQ(http("GET", base() + m.content, {cookie()}).body, "png");
}

TEST_F(TransferServer, QuietServerClosesItselfWithAutoClose) {
  // Both a short auto_close_after and the setting are set, so the idle server stops itself within
  // the test's wait.
  service().auto_close_after = milliseconds(300);
  app->settings.file_transfer_auto_close = true;
  start();
  // Closing shows up as the port dropping to 0, and a second status event records enabled false.
  ASSERT_TRUE(eventually([&] { return service().server_info.port.load() == 0; }));
  auto status_events = events_named("file-server-status-changed");
  ASSERT_EQ(status_events.size(), 2u);
  EXPECT_EQ(status_events[1]["enabled"], false);
  EXPECT_EQ(call("toggle_file_server", {{"enabled", false}}).value(), "Server not running");
}

TEST_F(TransferServer, PastedImagesAreSavedAsFiles) {
  // The payload after the data-URL prefix decodes to the "hello" checked below, and a .png file is
  // written.
  auto saved = call("save_temp_image", {{"base64Data", "data:image/png;base64,aGVsbG8="}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  const std::string path = saved.value().get<std::string>();
  // The name is "paste_" plus 23 digits and the .png extension.
  EXPECT_TRUE(std::regex_search(path, std::regex(R"(/paste_\d{23}\.png$)"))) << path;
  EXPECT_EQ(read_file(path), "hello");
  // Input that is not valid base64 fails with a "Base64 Error: " prefix.
  EXPECT_TRUE(call("save_temp_image", {{"base64Data", "%%%"}}).error().starts_with("Base64 Error: "));
  EXPECT_TRUE(call("get_app_logo").value().get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(call("get_active_file_transfer_path").value(), downloads.string());
  // A whitespace-only file_transfer_path setting is treated as unset, so the downloads folder is
  // still returned.
  ASSERT_TRUE(app->db.lock()->set_setting("file_transfer_path", "  ").ok());
  EXPECT_EQ(call("get_active_file_transfer_path").value(), downloads.string());
}

}  // namespace
}  // namespace nubo::testing
