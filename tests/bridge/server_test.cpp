/*
 * Runs a real BridgeServer on a loopback port and drives it from outside with plain HTTP requests,
 * raw TCP sockets and WebSocket clients. Each test gets a fresh fixture: a temporary database and
 * AppState, a CommandTable with four test commands, a Runtime, a Dispatcher that posts work onto
 * that runtime, and the server started over them with a 20-byte file under an allowed root and a
 * symlink that leads out of it. Derived fixtures replace SetUp so that start applies one option
 * change before the server begins listening. TearDown destroys the server before stopping the
 * runtime.
 */
#include <gtest/gtest.h>

#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/access.h"
#include "bridge/bridge_server.h"
#include "bridge/client.h"
#include "bridge/page_assets.h"
#include "core/app_state.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

namespace fs = std::filesystem;
using bridge::BridgeClient;
using bridge::Headers;
using bridge::http_request;
using std::chrono::milliseconds;

// Generous: these only bound a test that went wrong.
constexpr milliseconds kWait(20000);
// Passed as max_message_bytes in start. The oversized case puts this many characters inside a JSON
// wrapper, so that message is always longer than the limit.
constexpr size_t kMaxMessage = 256 * 1024;

// The headers of a WebSocket upgrade request. A case whose expected status is 101 (switching
// protocols) is one the server accepts; the refusal cases append Host or Origin to these through
// with.
const Headers kUpgrade = {{"Connection", "Upgrade"},
                          {"Upgrade", "websocket"},
                          {"Sec-WebSocket-Version", "13"},
                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};

// Takes base by value and appends more after it, keeping the order; a header already in base is
// not replaced, so both entries are sent.
Headers with(Headers base, const Headers& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Each test starts from SetUp's default server; the address, token and activation count are read
// back into members for the tests to use.
class BridgeServerTest : public ::testing::Test {
 protected:
  using Tweak = std::function<void(BridgeServer::Options&)>;
  void SetUp() override { start({}); }

  // Construction order matters: the AppState comes before the dispatcher that uses it, and the
  // dispatcher before the server. The tweak runs last, after every default set here, so a derived
  // fixture's value is the one the server gets.
  void start(const Tweak& tweak) {
    auto db = Database::open(tmp_ / "clipboard.db");
    ASSERT_TRUE(db.ok());
    app_ = std::make_unique<AppState>(std::move(db).value(), tmp_.path());

    // echo is synchronous and returns its text argument unchanged; most tests use it as the
    // known-good call.
    table_.add("echo", Mode::Sync, {param::text("text")},
               [](AppState&, const Args& a) -> Result<Json> { return Json(a.text("text")); });
    // fail is asynchronous and always returns an Error, so its reply carries "err" instead of
    // "ok".
    table_.add("fail", Mode::Async, {},
               [](AppState&, const Args&) -> Result<Json> { return Error{"it failed"}; });
    // big returns a string of the requested number of 'b' characters, for example 1048576 bytes
    // for 1 MiB; the backlog tests use it to make large replies.
    table_.add("big", Mode::Sync, {param::i64("bytes")},
               [](AppState&, const Args& a) -> Result<Json> {
                 return Json(std::string(static_cast<size_t>(a.i64("bytes")), 'b'));
               });
    // emit raises an event through app.events and returns a null result, so the page sees both an
    // event frame and a reply with "ok":null.
    table_.add("emit", Mode::Sync, {param::text("name")},
               [](AppState& app, const Args& a) -> Result<Json> {
                 app.events.emit(a.text("name"), Json{{"n", 1}});
                 return Json();
               });

    runtime_ = std::make_unique<Runtime>(2);
    // Both callbacks capture this and call runtime_. runtime_ is declared before dispatcher_, so
    // the dispatcher is destroyed first and never outlives the runtime.
    dispatcher_ = std::make_unique<Dispatcher>(
        table_, *app_, [this](std::function<void()> f) { runtime_->post_serial(std::move(f)); },
        [this](std::function<void()> f) { runtime_->post(std::move(f)); });

    fs::create_directories(tmp_ / "root");
    fs::create_directories(tmp_ / "outside");
    // 20 bytes: ten digits then ten letters. The range test relies on this size and content.
    std::ofstream(tmp_ / "root" / "clip.mp4") << "0123456789abcdefghij";
    std::ofstream(tmp_ / "outside" / "secret.txt") << "secret";
    // escape.txt lies inside the allowed root but links to a file outside it; the "symlink out"
    // refusal case uses it.
    fs::create_symlink(tmp_ / "outside" / "secret.txt", tmp_ / "root" / "escape.txt");

    BridgeServer::Options options;
    options.file_roots = {tmp_ / "root"};
    // Counted in an atomic because the server calls this from its own threads while the test
    // thread reads it.
    options.on_activate = [this] { ++activations_; };
    options.max_message_bytes = kMaxMessage;
    if (tweak) tweak(options);
    auto server = BridgeServer::start(*runtime_, *dispatcher_, app_->events, options);
    ASSERT_TRUE(server.ok()) << server.error();
    server_ = std::move(server).value();
    port_ = server_->port();
    token_ = server_->token();
  }

  // The server is reset first so it stops using the runtime before the runtime is stopped. The
  // remaining members are then destroyed in reverse order of declaration.
  void TearDown() override {
    server_.reset();
    if (runtime_) runtime_->stop();
  }

  // Connects to the bridge path with the real token. It returns nullptr on failure, so callers can
  // ASSERT_TRUE on the result.
  std::unique_ptr<BridgeClient> connect() {
    auto c = BridgeClient::connect(port_, "/bridge?token=" + token_, {}, kWait);
    EXPECT_TRUE(c.ok()) << c.error();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  // An empty optional from receive means the connection closed. The "<closed>" string is returned
  // instead of parsing nothing, so an equality check then fails instead of throwing.
  static Json next(BridgeClient& c) {
    auto m = c.receive(kWait);
    EXPECT_TRUE(m.ok()) << m.error();
    if (!m.ok() || !m.value()) return Json("<closed>");
    return Json::parse(*m.value());
  }

  // Returns the next message received, which is not necessarily the reply to this message: an
  // event that arrives first is what comes back.
  static Json roundtrip(BridgeClient& c, const std::string& message, bool binary = false) {
    EXPECT_TRUE(c.send(message, binary, kWait).ok());
    return next(c);
  }

  // The path is percent-encoded so that slashes and other characters survive the query string; the
  // token follows as a second parameter.
  std::string file_target(const fs::path& p, const std::string& token) const {
    return "/file?path=" + nubo::percent_encode(p.string()) + "&token=" + token;
  }

  // Declared first so the folder outlives everything that was created in it.
  testing::TempDir tmp_;
  std::unique_ptr<AppState> app_;
  CommandTable table_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<BridgeServer> server_;
  uint16_t port_ = 0;
  std::string token_;
  std::atomic<int> activations_{0};
};

// The page needs no token, only a Host naming the loopback address or localhost with this port.
TEST_F(BridgeServerTest, PageNeedsOnlyALoopbackHost) {
  EXPECT_EQ(server_->page_url(), "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_);

  auto page = http_request(port_, "GET", "/");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value().status, 200u);
  const PageAsset* index = find_page_asset("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(page.value().body, index->body);
  // rfind with position 0 only matches at the start, so this checks that the content type begins
  // with text/html; parameters may follow.
  EXPECT_EQ(page.value().headers["content-type"].rfind("text/html", 0), 0u);
  EXPECT_NE(page.value().headers["content-security-policy"].find("connect-src"), std::string::npos);

  auto by_name = http_request(port_, "GET", "/", {{"Host", "localhost:" + std::to_string(port_)}});
  ASSERT_TRUE(by_name.ok());
  EXPECT_EQ(by_name.value().status, 200u);

  // A foreign name pointing at 127.0.0.1 (DNS rebinding) is turned away.
  auto rebound = http_request(port_, "GET", "/", {{"Host", "evil.example:" + std::to_string(port_)}});
  ASSERT_TRUE(rebound.ok());
  EXPECT_EQ(rebound.value().status, 403u);
  EXPECT_EQ(rebound.value().body, "Forbidden: unexpected Host");

  auto missing = http_request(port_, "GET", "/no-such-asset.js");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value().status, 404u);
}

// A request the server must answer with `status`.
struct RefusalCase {
  std::string name;
  std::string target;
  Headers headers;
  unsigned status;
};

TEST_F(BridgeServerTest, WebSocketHandshakeIsRefusedWithoutTokenOrFromElsewhere) {
  const std::string port = std::to_string(port_);
  const std::string good = "/bridge?token=" + token_;
  // The wrong token has the same length as the real one, so only its content can cause the
  // refusal. Two token parameters are malformed (400), not merely unauthorized (403). Only an
  // Origin on this exact port is accepted, and so is no Origin at all.
  const RefusalCase cases[] = {
      {"no token", "/bridge", {}, 403},
      {"empty token", "/bridge?token=", {}, 403},
      {"wrong token", "/bridge?token=" + std::string(token_.size(), '0'), {}, 403},
      {"token prefix", "/bridge?token=" + token_.substr(0, 10), {}, 403},
      {"two tokens", good + "&token=" + token_, {}, 400},
      {"foreign host", good, {{"Host", "evil.example:" + port}}, 403},
      {"foreign origin", good, {{"Origin", "http://evil.example"}}, 403},
      {"origin on another port", good, {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"null origin", good, {{"Origin", "null"}}, 403},
      {"other path", "/ws?token=" + token_, {}, 404},
      {"own origin", good, {{"Origin", "http://127.0.0.1:" + port}}, 101},
      {"own origin by name", good, {{"Origin", "http://localhost:" + port}}, 101},
      {"no origin (command line)", good, {}, 101},
  };
  for (const auto& c : cases) {
    auto reply = http_request(port_, "GET", c.target, with(kUpgrade, c.headers));
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value().status, c.status) << c.name;
  }

  // The client's error text starts with the refused status, here HTTP 403.
  auto refused = BridgeClient::connect(port_, "/bridge?token=nope", {}, kWait);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("HTTP 403", 0), 0u) << refused.error();
}

TEST_F(BridgeServerTest, FileRouteServesFilesUnderTheRootsWithRanges) {
  const fs::path clip = tmp_ / "root" / "clip.mp4";

  auto whole = http_request(port_, "GET", file_target(clip, token_));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value().status, 200u);
  EXPECT_EQ(whole.value().body, "0123456789abcdefghij");
  EXPECT_EQ(whole.value().headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.value().headers["accept-ranges"], "bytes");

  auto part = http_request(port_, "GET", file_target(clip, token_), {{"Range", "bytes=5-9"}});
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part.value().status, 206u);
  EXPECT_EQ(part.value().body, "56789");
  EXPECT_EQ(part.value().headers["content-range"], "bytes 5-9/20");

  auto tail = http_request(port_, "GET", file_target(clip, token_), {{"Range", "bytes=-3"}});
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail.value().body, "hij");

  auto beyond = http_request(port_, "GET", file_target(clip, token_), {{"Range", "bytes=20-"}});
  ASSERT_TRUE(beyond.ok());
  EXPECT_EQ(beyond.value().status, 416u);
  EXPECT_EQ(beyond.value().headers["content-range"], "bytes */20");

  auto head = http_request(port_, "HEAD", file_target(clip, token_));
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.value().status, 200u);
  EXPECT_EQ(head.value().headers["content-length"], "20");
  EXPECT_TRUE(head.value().body.empty());
}

// Every refusal is also checked for the word secret in the body, so no error response leaks the
// outside file's contents.
TEST_F(BridgeServerTest, FileRouteRefusesEverythingElse) {
  const std::string root = (tmp_ / "root").string();
  const std::string clip = root + "/clip.mp4";
  const std::string secret = (tmp_ / "outside" / "secret.txt").string();
  // The encoded dot-dot case writes the root unencoded and only the dots as %2e, so the server
  // must decode before it checks the path. The NUL case appends %00 after a valid encoded path.
  const std::string t = "&token=" + token_;
  const RefusalCase cases[] = {
      {"no token", "/file?path=" + nubo::percent_encode(clip), {}, 403},
      {"wrong token", "/file?path=" + nubo::percent_encode(clip) + "&token=00", {}, 403},
      {"foreign host", "/file?path=" + nubo::percent_encode(clip) + t,
       {{"Host", "evil.example:" + std::to_string(port_)}}, 403},
      {"outside the roots", "/file?path=" + nubo::percent_encode(secret) + t, {}, 403},
      {"dot-dot", "/file?path=" + nubo::percent_encode(root + "/../outside/secret.txt") + t, {}, 403},
      {"encoded dot-dot", "/file?path=" + root + "/%2e%2e/outside/secret.txt" + t, {}, 403},
      {"symlink out", "/file?path=" + nubo::percent_encode(root + "/escape.txt") + t, {}, 403},
      {"a folder", "/file?path=" + nubo::percent_encode(root) + t, {}, 403},
      {"missing", "/file?path=" + nubo::percent_encode(root + "/nope.png") + t, {}, 404},
      {"relative", "/file?path=clip.mp4" + t, {}, 400},
      {"no path", "/file?token=" + token_, {}, 400},
      {"NUL byte", "/file?path=" + nubo::percent_encode(clip) + "%00.png" + t, {}, 400},
  };
  for (const auto& c : cases) {
    auto reply = http_request(port_, "GET", c.target, c.headers);
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value().status, c.status) << c.name;
    EXPECT_EQ(reply.value().body.find("secret"), std::string::npos) << c.name;
  }
}

// A wrong token gives 403 and a GET with the right token gives 405; neither may trigger the
// callback. Only a POST with the token returns 204 and counts one activation.
TEST_F(BridgeServerTest, ActivationNeedsTheTokenAndAPost) {
  auto refused = http_request(port_, "POST", "/activate?token=00");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value().status, 403u);
  auto got = http_request(port_, "GET", "/activate?token=" + token_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().status, 405u);
  EXPECT_EQ(activations_.load(), 0);

  auto ok = http_request(port_, "POST", "/activate?token=" + token_);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().status, 204u);
  EXPECT_EQ(activations_.load(), 1);
}

// The reply echoes the id exactly as sent, whether it is a number or a string. Non-ASCII text
// passes through intact.
TEST_F(BridgeServerTest, CallsGetRepliesByTheirId) {
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(roundtrip(*c, R"({"id":1,"cmd":"echo","args":{"text":"云夹"}})"),
            Json::parse(R"({"id":1,"ok":"云夹"})"));
  EXPECT_EQ(roundtrip(*c, R"({"id":"x","cmd":"fail"})"), Json::parse(R"({"id":"x","err":"it failed"})"));
}

TEST_F(BridgeServerTest, BadInputGetsAnErrorAndTheConnectionStaysUsable) {
  auto c = connect();
  ASSERT_TRUE(c);
  struct Case {
    std::string name;
    std::string message;
    bool binary;
    Json id;
    std::string error_part;
  };
  // id is the one expected in the error reply: it is null when the fault comes before the id could
  // be read, or when the whole message is rejected.
  const Case cases[] = {
      // The id read before the fault still answers the call.
      {"malformed JSON", "{\"id\":1,", false, 1, "Malformed JSON"},
      {"malformed before the id", "{\"cmd\":,\"id\":1}", false, nullptr, "Malformed JSON"},
      {"not an object", "[1]", false, nullptr, "JSON object"},
      {"args not an object", R"({"id":2,"cmd":"echo","args":["a"]})", false, 2, "\"args\""},
      {"cmd missing", R"({"id":3,"args":{}})", false, 3, "\"cmd\""},
      {"cmd not a string", R"({"id":4,"cmd":true})", false, 4, "\"cmd\""},
      {"unknown command", R"({"id":5,"cmd":"no_such_command"})", false, 5, "Unknown command: no_such_command"},
      {"missing argument", R"({"id":6,"cmd":"echo","args":{"txt":"a"}})", false, 6, "'text'"},
      {"invalid UTF-8 (binary)", "{\"id\":7,\"cmd\":\"echo\",\"args\":{\"text\":\"\xC3\x28\"}}", true,
       nullptr, "not valid UTF-8"},
      {"oversized", R"({"id":8,"cmd":"echo","args":{"text":")" + std::string(kMaxMessage, 'a') + "\"}}",
       false, nullptr, "too large"},
  };
  // Good calls are numbered from 101, so their ids can never be confused with the case ids 1 to 9.
  int n = 100;
  for (const auto& c_ : cases) {
    const Json reply = roundtrip(*c, c_.message, c_.binary);
    EXPECT_EQ(reply.value("id", Json("<none>")), c_.id) << c_.name;
    ASSERT_TRUE(reply.contains("err")) << c_.name << ": " << reply.dump();
    EXPECT_NE(reply["err"].get<std::string>().find(c_.error_part), std::string::npos)
        << c_.name << ": " << reply["err"];
    // The same connection answers the next good call.
    ++n;
    const Json good = roundtrip(*c, R"({"id":)" + std::to_string(n) + R"(,"cmd":"echo","args":{"text":"ok"}})");
    EXPECT_EQ(good, Json::parse(R"({"id":)" + std::to_string(n) + R"(,"ok":"ok"})")) << c_.name;
  }
  // Valid UTF-8 in a binary frame is an ordinary call.
  EXPECT_EQ(roundtrip(*c, R"({"id":9,"cmd":"echo","args":{"text":"é"}})", true),
            Json::parse(R"({"id":9,"ok":"é"})"));
}

// Beast must fail the connection on a text frame with invalid UTF-8 (RFC 6455, close code
// 1007) and has no switch for it; binary frames are the way to get a reply instead.
TEST_F(BridgeServerTest, TextFrameWithInvalidUtf8EndsTheConnection) {
  auto c = connect();
  ASSERT_TRUE(c);
  // \xff is never valid UTF-8, and this time it is sent in a text frame, not a binary one.
  ASSERT_TRUE(c->send("{\"id\":1,\"cmd\":\"echo\",\"args\":{\"text\":\"\xff\"}}", false, kWait).ok());
  auto m = c->receive(kWait);
  ASSERT_TRUE(m.ok()) << m.error();
  // An empty message means the server closed the connection. 1007 is the close code for invalid
  // frame payload data.
  EXPECT_FALSE(m.value());
  EXPECT_EQ(c->close_code(), 1007);
  // The server goes on serving others.
  auto other = connect();
  ASSERT_TRUE(other);
  EXPECT_TRUE(roundtrip(*other, R"({"id":1,"cmd":"echo","args":{"text":"a"}})").contains("ok"));
}

// Two pages connect. An event raised by a call on one must reach both, and a page that has gone
// away must not stop the delivery of later events.
TEST_F(BridgeServerTest, EventsReachEveryConnectedPage) {
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a && b);
  // A round trip each proves the server has them listening.
  roundtrip(*a, R"({"id":1,"cmd":"echo","args":{"text":""}})");
  roundtrip(*b, R"({"id":1,"cmd":"echo","args":{"text":""}})");

  const Json event = Json::parse(R"({"event":"clipboard-changed","payload":{"n":1}})");
  // The handler emits before it returns, so on page a the event arrives first and the reply with a
  // null result follows.
  EXPECT_EQ(roundtrip(*a, R"({"id":2,"cmd":"emit","args":{"name":"clipboard-changed"}})"), event);
  EXPECT_EQ(next(*a), Json::parse(R"({"id":2,"ok":null})"));
  EXPECT_EQ(next(*b), event);

  // A page that went away no longer counts; the others still get events.
  a.reset();
  // Emitted straight from the test thread, with no call involved; b must still get it after a is
  // gone.
  app_->events.emit("queue-finished", nullptr);
  EXPECT_EQ(next(*b), Json::parse(R"({"event":"queue-finished","payload":null})"));
}

// All 2000 calls are sent before any reply is read. Each reply's id must equal its position, which
// shows both that none was lost and that the order held.
TEST_F(BridgeServerTest, ManyCallsInFlightAllGetTheirRepliesInOrder) {
  auto c = connect();
  ASSERT_TRUE(c);
  // Sent before any reply is read: none is lost, and synchronous calls answer in order.
  constexpr int kCalls = 2000;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(c->send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"echo","args":{"text":"x"}})",
                        false, kWait)
                    .ok());
  }
  for (int i = 0; i < kCalls; ++i) {
    const Json reply = next(*c);
    ASSERT_EQ(reply.value("id", Json()), i) << reply.dump();
  }
}

// 60000 opening brackets followed by a second key. The reply must still carry id 1 and name the
// nesting limit, and a nesting depth of 100 must still work afterwards.
TEST_F(BridgeServerTest, DeeplyNestedMessagesAreRefusedWithoutHarm) {
  auto c = connect();
  ASSERT_TRUE(c);
  // Deep enough to overflow the stack of a recursive copy, followed by another key.
  constexpr int kDepth = 60000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const Json reply =
      roundtrip(*c, R"({"id":1,"cmd":"echo","args":{"a":)" + deep + R"(,"text":"x"}})");
  EXPECT_EQ(reply.value("id", Json()), 1) << reply.dump().substr(0, 200);
  ASSERT_TRUE(reply.contains("err"));
  EXPECT_NE(reply["err"].get<std::string>().find("nested deeper than"), std::string::npos)
      << reply["err"];
  // Nesting within the limit is an ordinary argument.
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(roundtrip(*c, R"({"id":2,"cmd":"echo","args":{"a":)" + fine + R"(,"text":"y"}})"),
            Json::parse(R"({"id":2,"ok":"y"})"));
}

// Raw sockets that connect and send nothing wait for the token. Once a page has shown the token it
// must stay served, and a second token holder must still get in after 100 more idle sockets
// arrive. At the end exactly two connections count as trusted.
TEST_F(BridgeServerTest, ConnectionsWithoutTheTokenCannotKeepTokenHoldersOut) {
  // More idle connections than the server once held in all: they never send a byte.
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> idle;
  const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address_v4("127.0.0.1"),
                                              port_);
  for (int i = 0; i < 200; ++i) {
    // emplace_back returns a reference to the new socket, so connect runs on it; a connect that
    // fails throws and ends the test.
    idle.emplace_back(io).connect(server);
  }
  auto page = connect();
  ASSERT_TRUE(page);
  EXPECT_EQ(roundtrip(*page, R"({"id":1,"cmd":"echo","args":{"text":"in"}})"),
            Json::parse(R"({"id":1,"ok":"in"})"));
  // Token holders keep their room while more idle connections arrive.
  for (int i = 0; i < 100; ++i) idle.emplace_back(io).connect(server);
  auto cli = connect();
  ASSERT_TRUE(cli);
  EXPECT_EQ(roundtrip(*page, R"({"id":2,"cmd":"echo","args":{"text":"still"}})"),
            Json::parse(R"({"id":2,"ok":"still"})"));
  EXPECT_EQ(roundtrip(*cli, R"({"id":3,"cmd":"echo","args":{"text":"cli"}})"),
            Json::parse(R"({"id":3,"ok":"cli"})"));
  const auto open = server_->connections();
  EXPECT_EQ(open.trusted, 2u);
  // Compared with a default-constructed Options, because this fixture leaves the waiting limit at
  // its default.
  EXPECT_LE(open.waiting, BridgeServer::Options{}.max_waiting_connections);
}

// Reads from a raw connection until the server closes it (true) or the wait runs out.
bool closed_by_server(boost::asio::ip::tcp::socket& socket) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  char buf[256];
  boost::system::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    socket.read_some(boost::asio::buffer(buf), ec);
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) return true;
    if (ec) return false;
  }
  return false;
}

// Gives connections 300 ms to show the token, so the tests can pass that deadline quickly.
class ShortDeadlineTest : public BridgeServerTest {
 protected:
  void SetUp() override {
    start([](BridgeServer::Options& o) { o.token_deadline = milliseconds(300); });
  }
};

TEST_F(ShortDeadlineTest, AConnectionThatDoesNotShowTheTokenSoonIsClosed) {
  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address_v4("127.0.0.1"),
                                              port_);
  // Silent, and slowly dripping a request that never completes.
  boost::asio::ip::tcp::socket silent(io);
  silent.connect(server);
  EXPECT_TRUE(closed_by_server(silent));
  boost::asio::ip::tcp::socket dripping(io);
  dripping.connect(server);
  // A request line with no terminating blank line, so the request never completes and the token
  // never arrives.
  boost::asio::write(dripping, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  EXPECT_TRUE(closed_by_server(dripping));

  // The page itself loads without the token; its bridge connection, which shows it, stays.
  auto page = http_request(port_, "GET", "/");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value().status, 200u);
  auto c = connect();
  ASSERT_TRUE(c);
  // More than three times the 300 ms deadline, which shows the deadline does not apply once the
  // token has been shown.
  std::this_thread::sleep_for(milliseconds(1000));  // well past the deadline
  EXPECT_EQ(roundtrip(*c, R"({"id":1,"cmd":"echo","args":{"text":"kept"}})"),
            Json::parse(R"({"id":1,"ok":"kept"})"));
}

// Limits the replies waiting for a client to 4u << 20 bytes, which is 4 MiB.
class ReplyBacklogTest : public BridgeServerTest {
 protected:
  void SetUp() override {
    start([](BridgeServer::Options& o) { o.max_reply_backlog_bytes = 4u << 20; });
  }
};

TEST_F(ReplyBacklogTest, AClientThatNeverReadsItsRepliesIsLetGo) {
  auto c = connect();
  ASSERT_TRUE(c);
  // 256 MB of replies asked for, none read.
  constexpr int kCalls = 256;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(c->send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"big","args":{"bytes":1048576}})",
                        false, kWait)
                    .ok());
  }
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Polls every 10 ms until the server has dropped the connection or kWait has run out.
  while (server_->connections().trusted > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(server_->connections().trusted, 0u);
  int replies = 0;
  // Reads whatever was delivered before the close; the server must have sent fewer replies than
  // were asked for.
  for (;;) {
    auto m = c->receive(kWait);
    if (!m.ok() || !m.value()) break;
    ++replies;
  }
  EXPECT_LT(replies, kCalls);

  // A single reply larger than the whole backlog still gets through to a client that reads.
  auto d = connect();
  ASSERT_TRUE(d);
  // 8388608 bytes is 8 MiB, twice the backlog limit. The reply still arrives whole because this
  // client reads it.
  const Json reply = roundtrip(*d, R"({"id":1,"cmd":"big","args":{"bytes":8388608}})");
  EXPECT_EQ(reply.value("ok", Json()).get<std::string>().size(), 8388608u);
}

// Limits the events waiting for a page to 64 KiB.
class SlowPageTest : public BridgeServerTest {
 protected:
  void SetUp() override {
    start([](BridgeServer::Options& o) { o.max_event_backlog_bytes = 64 * 1024; });
  }
};

TEST_F(SlowPageTest, EventsAreDroppedForAPageThatDoesNotReadButRepliesAreNot) {
  auto c = connect();
  ASSERT_TRUE(c);
  roundtrip(*c, R"({"id":1,"cmd":"echo","args":{"text":""}})");

  // Far more than the socket buffers of both ends can hold while the page reads nothing.
  constexpr int kEvents = 300;
  // 300 events of 512 KiB each, about 150 MiB in total, are raised while the page reads nothing.
  const Json big(std::string(512 * 1024, 'x'));
  for (int i = 0; i < kEvents; ++i) app_->events.emit("mqtt-message", big);

  // Sent after the events, so its reply sits behind them. The loop skips the events until the
  // reply arrives; the reply must arrive, and some of the events, but not all of them, must too.
  ASSERT_TRUE(c->send(R"({"id":2,"cmd":"echo","args":{"text":"still here"}})", false, kWait).ok());
  int events = 0;
  for (;;) {
    const Json m = next(*c);
    if (m.contains("event")) {
      ++events;
      continue;
    }
    EXPECT_EQ(m, Json::parse(R"({"id":2,"ok":"still here"})"));
    break;
  }
  EXPECT_GT(events, 0);
  EXPECT_LT(events, kEvents);
}

}  // namespace
}  // namespace nubo
