#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>

#include "bridge/access.h"
#include "bridge/bridge_server.h"
#include "bridge/page_assets.h"
#include "bridge/wire.h"
#include "common/utf8.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/runtime.h"
#include "net/http_server.h"
#include "net/websocket_upgrade.h"
#include "platform/file_io.h"
#include "platform/memory.h"

namespace nubo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// A connection that neither sends nor accepts a byte for this long is closed.
constexpr auto kHttpIdle = std::chrono::seconds(30);
// A quiet WebSocket is pinged after half of this and closed when the answer does not come in
// the other half. Peers are local processes, whose sockets the kernel closes when they die, so
// the check is only for a peer that hangs; Beast's five minutes woke the page and the network
// process every 150 s for nothing.
constexpr auto kWebSocketIdle = std::chrono::hours(1);
constexpr uint32_t kHeaderLimit = 16 * 1024;
// Messages of one connection whose replies are not written yet; beyond it, reading pauses until
// the client takes its replies, so a client that only sends cannot pile up work. Their bytes
// are bounded by the reply backlog.
constexpr size_t kMaxUnanswered = 256;
constexpr size_t kReadChunk = 64 * 1024;
// After sending a frame this large the freed memory is handed back to the system.
constexpr size_t kLargeFrameBytes = 1024 * 1024;

// The page's rules: own origin by default, images from the own origin (the file route
// included) and data URLs, inline styles and scripts, connections to ws: and http: addresses.
// Pictures and videos of the transfer chat may come from the LAN transfer server (http); the
// update and announcement checks ask the maker's hosts (https).
constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' data: http:; media-src 'self' http:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ws: http: https:";

class Admission;

// What every connection shares.
struct Shared {
  Shared(Dispatcher& d, EventHub& e) : dispatcher(d), events(e) {}
  Dispatcher& dispatcher;
  EventHub& events;
  std::function<void()> on_activate;
  bridge::FileRoots roots{{}};
  std::string token;
  std::atomic<uint16_t> port{0};
  size_t max_message = 0;
  size_t max_event_backlog = 0;
  size_t max_reply_backlog = 0;
  size_t max_trusted = 0;
  size_t max_waiting = 0;
  std::chrono::milliseconds token_deadline{0};

  // Connections that showed the token.
  std::atomic<size_t> trusted{0};
  // Connections that have not, oldest first, with the way to close each; connections on any
  // thread come and go here.
  struct Waiting {
    Admission* admission;
    std::function<void()> close;
  };
  std::mutex admission;
  std::list<Waiting> waiting;
};

// A connection's standing: waiting for the token until its deadline, or trusted once it showed
// it. Held by the HTTP connection and handed to the WebSocket session on an upgrade.
class Admission final : public net::ConnectionSlot {
 public:
  explicit Admission(std::shared_ptr<Shared> s)
      : shared_(std::move(s)), token_deadline_(Clock::now() + shared_->token_deadline) {}

  ~Admission() override {
    if (trusted_) {
      --shared_->trusted;
    } else {
      leave_waiting();
    }
  }

  // Takes a place among the connections that have not shown the token; when all are taken, the
  // oldest of them is closed to make room.
  void enter_waiting(std::function<void()> close) {
    std::function<void()> close_oldest;
    {
      std::lock_guard lock(shared_->admission);
      auto& waiting = shared_->waiting;
      if (waiting.size() >= shared_->max_waiting) {
        close_oldest = std::move(waiting.front().close);
        waiting.front().admission->waiting_ = false;
        waiting.pop_front();
      }
      place_ = waiting.insert(waiting.end(), {this, std::move(close)});
      waiting_ = true;
    }
    if (close_oldest) close_oldest();
  }

  // The token was shown: from now on the connection counts among the trusted ones, which
  // newcomers never push out. False when those are all taken. On the connection's thread.
  bool trust() {
    if (trusted_) return true;
    if (shared_->trusted.load() >= shared_->max_trusted) return false;
    leave_waiting();
    ++shared_->trusted;
    trusted_ = true;
    return true;
  }

  // A connection that has not shown the token gets only until its deadline.
  Clock::time_point deadline(Clock::time_point idle) const override {
    return trusted_ ? idle : std::min(idle, token_deadline_);
  }

 private:
  void leave_waiting() {
    std::lock_guard lock(shared_->admission);
    if (waiting_) shared_->waiting.erase(place_);
    waiting_ = false;
  }

  std::shared_ptr<Shared> shared_;
  const Clock::time_point token_deadline_;
  bool trusted_ = false;
  // The place in Shared::waiting while `waiting_`; both guarded by Shared::admission.
  std::list<Shared::Waiting>::iterator place_;
  bool waiting_ = false;
};

net::Response text(unsigned status, std::string_view body) {
  net::Response r = net::text_response(status, body);
  r.headers.set("Cache-Control", "no-store");
  r.headers.set("X-Content-Type-Options", "nosniff");
  return r;
}

net::Plan answer(unsigned status, std::string_view body) {
  return net::Plan::respond(text(status, body));
}

bool token_ok(const Shared& shared, const bridge::Target& target) {
  auto it = target.query.find("token");
  return it != target.query.end() && bridge::token_matches(shared.token, it->second);
}

// ---------------------------------------------------------------------------------------------
// WebSocket "/bridge": calls in, replies and events out.

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(beast::tcp_stream stream, std::shared_ptr<Shared> shared,
                   std::unique_ptr<net::ConnectionSlot> slot)
      : ws_(std::move(stream)), shared_(std::move(shared)), slot_(std::move(slot)) {}

  ~WebSocketSession() {
    if (subscription_) shared_->events.unsubscribe(subscription_);
  }

  void run(const http::request<http::empty_body>& req) {
    // The WebSocket keeps its own time limits (handshake, and pings to find dead peers).
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = kWebSocketIdle;
    ws_.set_option(timeouts);
    // Message size is counted here, so that an oversized message can be skipped rather than
    // ending the connection as Beast's own limit would.
    ws_.read_message_max(0);
    // One frame per message: split into 4 KiB frames a 200 MB listing took tens of thousands
    // of writes.
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      self->on_accept(ec);
    });
  }

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> frame;
    bool event = false;
  };

  void on_accept(beast::error_code ec) {
    if (ec) return;
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    subscription_ = shared_->events.subscribe([weak](std::shared_ptr<const std::string> frame) {
      if (auto self = weak.lock()) {
        asio::post(self->ws_.get_executor(), [self, frame = std::move(frame)] {
          self->enqueue(std::move(frame), true);
        });
      }
    });
    read_more();
  }

  void read_more() {
    if (closed_) return;
    if (unanswered_ >= kMaxUnanswered) {
      read_paused_ = true;  // resumed by on_write
      return;
    }
    ws_.async_read_some(in_, kReadChunk,
                        [self = shared_from_this()](beast::error_code ec, size_t n) {
                          self->on_read(ec, n);
                        });
  }

  void on_read(beast::error_code ec, size_t n) {
    if (ec) return shut();
    message_size_ += n;
    if (!discarding_ && message_size_ > shared_->max_message) discarding_ = true;
    if (discarding_) in_.consume(in_.size());
    if (!ws_.is_message_done()) return read_more();

    ++unanswered_;  // every message gets exactly one reply
    if (discarding_) {
      enqueue_reply(nullptr, Error{bridge::too_large_error(shared_->max_message)});
    } else {
      std::string text = beast::buffers_to_string(in_.data());
      in_.consume(in_.size());
      handle_message(text, ws_.got_binary());
    }
    discarding_ = false;
    message_size_ = 0;
    if (in_.capacity() > 4 * kReadChunk) in_.shrink_to_fit();
    read_more();
  }

  void handle_message(const std::string& text, bool binary) {
    // Text frames were checked by Beast already (it must fail the connection on bad UTF-8);
    // binary frames are the way to send arbitrary bytes and get a reply instead.
    if (binary && !is_valid_utf8(text)) {
      return enqueue_reply(nullptr, Error{bridge::not_utf8_error()});
    }
    auto parsed = bridge::parse_call(text);
    if (auto* bad = std::get_if<bridge::BadCall>(&parsed)) {
      return enqueue_reply(bad->id, Error{bad->error});
    }
    auto& call = std::get<bridge::Call>(parsed);
    shared_->dispatcher.dispatch(
        call.cmd, call.args,
        [self = shared_from_this(), id = call.id](Result<Json> outcome) {
          // A client already let go gets no more replies: none is serialised for it.
          if (self->closed_) return;
          // Serialised on the handler's thread; only the queueing happens on the session.
          auto frame =
              std::make_shared<const std::string>(bridge::reply_frame(id, std::move(outcome)));
          asio::post(self->ws_.get_executor(), [self, frame = std::move(frame)]() mutable {
            self->enqueue(std::move(frame), false);
          });
        });
  }

  void enqueue_reply(const Json& id, Result<Json> outcome) {
    enqueue(std::make_shared<const std::string>(bridge::reply_frame(id, std::move(outcome))),
            false);
  }

  void enqueue(std::shared_ptr<const std::string> frame, bool event) {
    if (closed_) return;
    if (event) {
      // A page that does not keep up misses events rather than growing this queue.
      if (event_backlog_ > 0 && event_backlog_ + frame->size() > shared_->max_event_backlog) {
        return;
      }
      event_backlog_ += frame->size();
    } else {
      // Replies are never dropped, so a client that leaves them unread beyond the limit is
      // let go instead: calls already running would otherwise pile up replies of any size.
      if (waiting_replies_ > 0 &&
          waiting_reply_bytes_ + frame->size() > shared_->max_reply_backlog) {
        return shut();
      }
      ++waiting_replies_;
      waiting_reply_bytes_ += frame->size();
    }
    queue_.push_back({std::move(frame), event});
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    if (!queue_.front().event) {
      --waiting_replies_;
      waiting_reply_bytes_ -= queue_.front().frame->size();
    }
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front().frame),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->on_write(ec);
                    });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    const size_t sent = queue_.front().frame->size();
    if (queue_.front().event) {
      event_backlog_ -= sent;
    } else {
      --unanswered_;
    }
    queue_.pop_front();
    // A large reply (pictures) is freed by now; the memory it took goes back to the system
    // instead of staying with the process.
    if (sent >= kLargeFrameBytes) platform::return_free_memory();
    if (ec) return shut();
    if (!queue_.empty() && !closed_) write_next();
    if (read_paused_ && unanswered_ < kMaxUnanswered) {
      read_paused_ = false;
      read_more();
    }
  }

  void shut() {
    if (closed_) return;
    closed_ = true;
    if (subscription_) {
      shared_->events.unsubscribe(subscription_);
      subscription_ = 0;
    }
    queue_.erase(queue_.begin() + (writing_ ? 1 : 0), queue_.end());
    waiting_replies_ = 0;
    waiting_reply_bytes_ = 0;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<net::ConnectionSlot> slot_;
  int subscription_ = 0;

  beast::flat_buffer in_;
  size_t message_size_ = 0;
  bool discarding_ = false;
  size_t unanswered_ = 0;
  bool read_paused_ = false;

  std::deque<Outgoing> queue_;  // the front is being written while writing_
  size_t event_backlog_ = 0;
  // Replies in the queue behind the frame being written.
  size_t waiting_replies_ = 0;
  size_t waiting_reply_bytes_ = 0;
  bool writing_ = false;
  std::atomic<bool> closed_{false};  // also read by handlers finishing on other threads
};

// ---------------------------------------------------------------------------------------------
// Plain HTTP: the page, the file route, activation, and the upgrade to the WebSocket.

// Checks the token of a request and counts its connection as trusted; the refusal to send when
// it cannot be.
std::optional<net::Response> refuse_token(Shared& shared, const net::Request& req,
                                          const bridge::Target& target) {
  if (!token_ok(shared, target)) return text(403, "Forbidden: missing or wrong token");
  // Requests that come without a connection (none here) cannot be trusted.
  auto* admission = static_cast<Admission*>(req.connection);
  if (!admission || !admission->trust()) {
    net::Response r = text(503, "Too many connections");
    r.close = true;
    return r;
  }
  return std::nullopt;
}

net::Plan upgrade(const std::shared_ptr<Shared>& shared, const net::Request& req,
                  const bridge::Target& target) {
  if (target.path != "/bridge") return answer(404, "Not found");
  if (auto origin = req.headers.get("Origin");
      origin && !bridge::origin_allowed(*origin, shared->port.load())) {
    return answer(403, "Forbidden: foreign origin");
  }
  if (auto refusal = refuse_token(*shared, req, target)) return net::Plan::respond(std::move(*refusal));
  return net::Plan::upgrade([shared](std::unique_ptr<net::Upgrade> up) {
    std::make_shared<WebSocketSession>(std::move(up->stream), shared, std::move(up->slot))
        ->run(up->request);
  });
}

net::Plan activate(Shared& shared, const net::Request& req, const bridge::Target& target) {
  if (req.method != "POST") return answer(405, "Use POST");
  if (auto refusal = refuse_token(shared, req, target)) return net::Plan::respond(std::move(*refusal));
  if (shared.on_activate) shared.on_activate();
  net::Response r;
  r.status = 204;
  return net::Plan::respond(std::move(r));
}

// The answer to a page that wants to know whether this is still its core; needs no token.
net::Plan prove(const Shared& shared, const net::Request& req, const bridge::Target& target) {
  if (req.method != "GET") return answer(405, "Use GET");
  auto nonce = target.query.find("nonce");
  auto proof = nonce == target.query.end() ? std::nullopt
                                           : bridge::token_proof(shared.token, nonce->second);
  if (!proof) return answer(400, "Bad nonce");
  return answer(200, *proof);
}

net::Plan serve_page(const net::Request& req, const bridge::Target& target) {
  if (req.method != "GET" && req.method != "HEAD") return answer(405, "Method not allowed");
  const PageAsset* asset = find_page_asset(target.path);
  if (!asset) return answer(404, "Not found");
  net::Response r;
  r.headers.set("Content-Type", asset->content_type);
  r.headers.set("Cache-Control", "no-cache");
  r.headers.set("X-Content-Type-Options", "nosniff");
  // File URLs carry the token; no page of ours should leak them to another site.
  r.headers.set("Referrer-Policy", "no-referrer");
  if (asset->content_type.substr(0, 9) == "text/html") {
    r.headers.set("Content-Security-Policy", kPagePolicy);
  }
  r.body = std::string(asset->body);
  return net::Plan::respond(std::move(r));
}

net::Plan serve_file(Shared& shared, const net::Request& req, const bridge::Target& target) {
  if (req.method != "GET" && req.method != "HEAD") return answer(405, "Method not allowed");
  if (auto refusal = refuse_token(shared, req, target)) return net::Plan::respond(std::move(*refusal));
  auto path = target.query.find("path");
  if (path == target.query.end()) return answer(400, "Missing path");
  auto found = shared.roots.resolve(path->second);
  if (found.status != 200) return answer(found.status, found.reason);
  auto file = platform::ReadFile::open(found.path);
  if (!file) return answer(404, "Cannot open the file");
  const uint64_t size = file.value().size();

  const auto range = bridge::parse_range(req.header("Range"), size);
  if (range.kind == bridge::ByteRange::Unsatisfiable) {
    net::Response r = text(416, "Range not satisfiable");
    r.headers.set("Content-Range", "bytes */" + std::to_string(size));
    return net::Plan::respond(std::move(r));
  }
  const bool partial = range.kind == bridge::ByteRange::Partial;
  net::Response r;
  r.status = partial ? 206 : 200;
  r.headers.set("Content-Type", bridge::content_type_for(found.path));
  r.headers.set("Accept-Ranges", "bytes");
  r.headers.set("Cache-Control", "no-store");
  r.headers.set("X-Content-Type-Options", "nosniff");
  // Files of the user are shown, never run as documents of this origin.
  r.headers.set("Content-Security-Policy", "sandbox");
  if (partial) {
    r.headers.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                       std::to_string(range.first + range.length - 1) + "/" +
                                       std::to_string(size));
  }
  r.file = net::FileSpan{std::make_shared<platform::ReadFile>(std::move(file).value()),
                         range.first, range.length};
  return net::Plan::respond(std::move(r));
}

net::Plan route(const std::shared_ptr<Shared>& shared, net::Request& req) {
  if (!bridge::host_allowed(req.header("Host"), shared->port.load())) {
    return answer(403, "Forbidden: unexpected Host");
  }
  auto target = bridge::split_target(req.target);
  if (!target) return answer(400, "Bad query");
  if (req.wants_websocket()) return upgrade(shared, req, *target);
  if (target->path == "/activate") return activate(*shared, req, *target);
  if (target->path == "/proof") return prove(*shared, req, *target);
  if (target->path == "/file") return serve_file(*shared, req, *target);
  return serve_page(req, *target);
}

class BridgeServerImpl final : public BridgeServer {
 public:
  BridgeServerImpl(std::shared_ptr<Shared> shared, std::unique_ptr<net::HttpServer> http)
      : shared_(std::move(shared)), http_(std::move(http)) {}

  Connections connections() const override {
    std::lock_guard lock(shared_->admission);
    return {shared_->trusted.load(), shared_->waiting.size()};
  }
  uint16_t port() const override { return shared_->port.load(); }
  const std::string& token() const override { return shared_->token; }
  std::string page_url() const override { return bridge::make_page_url(port(), token()); }

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<net::HttpServer> http_;
};

}  // namespace

Result<std::unique_ptr<BridgeServer>> BridgeServer::start(Runtime& runtime, Dispatcher& dispatcher,
                                                          EventHub& events, Options options) {
  auto token = options.token.empty() ? bridge::make_token() : Result<std::string>(options.token);
  if (!token) return Error{token.error()};
  auto shared = std::make_shared<Shared>(dispatcher, events);
  shared->on_activate = std::move(options.on_activate);
  shared->roots = bridge::FileRoots(options.file_roots);
  shared->token = std::move(token).value();
  // Known before the first request when the port is chosen; set below when the system picks.
  shared->port = options.port;
  shared->max_message = options.max_message_bytes;
  shared->max_event_backlog = options.max_event_backlog_bytes;
  shared->max_reply_backlog = options.max_reply_backlog_bytes;
  shared->max_trusted = options.max_trusted_connections;
  shared->max_waiting = std::max<size_t>(options.max_waiting_connections, 1);
  shared->token_deadline = options.token_deadline;

  net::HttpServer::Options http;
  http.address = "127.0.0.1";
  http.port = options.port;
  http.header_limit = kHeaderLimit;
  http.idle = kHttpIdle;
  http.admit = [shared](std::function<void()> close) {
    auto admission = std::make_unique<Admission>(shared);
    admission->enter_waiting(std::move(close));
    return std::unique_ptr<net::ConnectionSlot>(std::move(admission));
  };
  auto server = net::HttpServer::listen(runtime.context(), http,
                                        [shared](net::Request& req) { return route(shared, req); });
  if (!server) {
    return Error{"cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                 server.error()};
  }
  shared->port = server.value()->port();
  return std::unique_ptr<BridgeServer>(new BridgeServerImpl(shared, std::move(server).value()));
}

}  // namespace nubo
