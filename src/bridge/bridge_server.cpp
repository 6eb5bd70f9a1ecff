#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/optional.hpp>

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
#include "platform/memory.h"

namespace nubo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

// A connection that neither sends nor accepts a byte for this long is closed.
constexpr auto kHttpIdle = std::chrono::seconds(30);
// A quiet WebSocket is pinged after half of this and closed when the answer does not come in
// the other half. Peers are local processes, whose sockets the kernel closes when they die, so
// the check is only for a peer that hangs; Beast's five minutes woke the page and the network
// process every 150 s for nothing.
constexpr auto kWebSocketIdle = std::chrono::hours(1);
// No route takes a request body; "/activate" sends an empty one.
constexpr size_t kRequestBodyLimit = 64 * 1024;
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

class HttpSession;

// What every connection shares.
struct Shared {
  Shared(Dispatcher& d, EventHub& e) : dispatcher(d), events(e) {}
  Dispatcher& dispatcher;
  EventHub& events;
  std::function<void()> on_activate;
  bridge::FileRoots roots{{}};
  std::string token;
  uint16_t port = 0;
  size_t max_message = 0;
  size_t max_event_backlog = 0;
  size_t max_reply_backlog = 0;
  size_t max_trusted = 0;
  size_t max_waiting = 0;
  std::chrono::milliseconds token_deadline{0};

  // Connections that showed the token, counted by the slot each one holds.
  std::atomic<size_t> trusted{0};
  // Connections that have not, oldest first; sessions on any thread come and go here.
  std::mutex admission;
  std::list<std::weak_ptr<HttpSession>> waiting;
};
using WaitingPlace = std::list<std::weak_ptr<HttpSession>>::iterator;

// Counts one connection that showed the token for as long as it lives, whichever session
// holds it.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<Shared> s) : shared_(std::move(s)) { ++shared_->trusted; }
  ~ConnectionSlot() { --shared_->trusted; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  std::shared_ptr<Shared> shared_;
};

// A byte range of an open file, streamed in chunks (Beast's file body always sends it whole).
struct FileRangeBody {
  struct value_type {
    beast::file file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(beast::error_code& ec) {
      body_.file.seek(body_.offset, ec);
      remain_ = body_.length;
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      const size_t amount = static_cast<size_t>(std::min<uint64_t>(remain_, sizeof buf_));
      if (amount == 0) return boost::none;
      const size_t n = body_.file.read(buf_, amount, ec);
      if (ec) return boost::none;
      if (n == 0) {
        // The file shrank while being sent.
        ec = asio::error::eof;
        return boost::none;
      }
      remain_ -= n;
      return {{asio::const_buffer(buf_, n), remain_ > 0}};
    }

   private:
    value_type& body_;
    uint64_t remain_ = 0;
    char buf_[64 * 1024];
  };
};

http::response<http::string_body> text_response(const Request& req, http::status status,
                                                 std::string_view text) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(text);
  res.prepare_payload();
  return res;
}

beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

std::string_view field(const Request& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view{} : std::string_view(it->value().data(), it->value().size());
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
                   std::unique_ptr<ConnectionSlot> slot)
      : ws_(std::move(stream)), shared_(std::move(shared)), slot_(std::move(slot)) {}

  ~WebSocketSession() {
    if (subscription_) shared_->events.unsubscribe(subscription_);
  }

  void run(Request req) {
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
          // Serialised on the handler's thread; only the queueing happens on the session.
          auto frame = std::make_shared<const std::string>(bridge::reply_frame(id, outcome));
          asio::post(self->ws_.get_executor(), [self, frame = std::move(frame)]() mutable {
            self->enqueue(std::move(frame), false);
          });
        });
  }

  void enqueue_reply(const Json& id, const Result<Json>& outcome) {
    enqueue(std::make_shared<const std::string>(bridge::reply_frame(id, outcome)), false);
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
  std::unique_ptr<ConnectionSlot> slot_;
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
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Plain HTTP: the page, the file route, activation, and the upgrade to the WebSocket.

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)),
        executor_(stream_.get_executor()),
        shared_(std::move(shared)),
        token_deadline_(std::chrono::steady_clock::now() + shared_->token_deadline) {}

  ~HttpSession() { leave_waiting(); }

  // Takes a place among the connections that have not shown the token; when all are taken, the
  // oldest of them is closed to make room.
  void admit() {
    std::shared_ptr<HttpSession> oldest;
    {
      std::lock_guard lock(shared_->admission);
      auto& waiting = shared_->waiting;
      if (waiting.size() >= shared_->max_waiting) {
        // Sessions already on their way out take themselves off the list.
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
          if ((oldest = it->lock())) {
            oldest->waiting_ = false;
            waiting.erase(it);
            break;
          }
        }
      }
      place_ = waiting.insert(waiting.end(), weak_from_this());
      waiting_ = true;
    }
    if (oldest) oldest->drop();
  }

  void run() { read_request(); }

 private:
  // Closes the connection; callable from any thread.
  void drop() {
    asio::post(executor_, [self = shared_from_this()] {
      if (!self->handed_over_) self->close();
    });
  }

  void leave_waiting() {
    std::lock_guard lock(shared_->admission);
    if (waiting_) shared_->waiting.erase(place_);
    waiting_ = false;
  }

  // The token was shown: from now on the connection counts among the trusted ones, which
  // newcomers never push out. False when those are all taken.
  bool trust() {
    if (slot_) return true;
    if (shared_->trusted.load() >= shared_->max_trusted) return false;
    leave_waiting();
    slot_ = std::make_unique<ConnectionSlot>(shared_);
    return true;
  }

  // A connection that has not shown the token gets only until its deadline.
  void arm_timer() {
    const auto idle = std::chrono::steady_clock::now() + kHttpIdle;
    stream_.expires_at(slot_ ? idle : std::min(idle, token_deadline_));
  }

  // Checks the token of a request and counts the connection as trusted; sends the refusal and
  // returns false when it cannot be.
  bool admit_token(const Request& req, const bridge::Target& target) {
    if (!token_ok(*shared_, target)) {
      send(text_response(req, http::status::forbidden, "Forbidden: missing or wrong token"));
      return false;
    }
    if (!trust()) {
      auto res = text_response(req, http::status::service_unavailable, "Too many connections");
      res.keep_alive(false);
      send(std::move(res));
      return false;
    }
    return true;
  }

  template <class Body>
  struct Outgoing {
    explicit Outgoing(http::response<Body>&& r) : res(std::move(r)), serializer(res) {}
    http::response<Body> res;
    http::response_serializer<Body> serializer;
  };

  void read_request() {
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    parser_->header_limit(kHeaderLimit);
    arm_timer();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->on_request(ec);
                     });
  }

  void on_request(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return close();
    if (ec) {
      // A request we cannot read (too large, malformed) gets a short answer, then the end.
      if (ec != beast::error::timeout && ec != asio::error::operation_aborted &&
          ec != asio::error::connection_reset && parser_->is_header_done()) {
        Request req = parser_->release();
        req.keep_alive(false);
        return send(text_response(req, http::status::bad_request, "Bad request"));
      }
      return close();
    }
    Request req = parser_->release();
    auto target = bridge::split_target(std::string_view(req.target().data(), req.target().size()));

    if (!bridge::host_allowed(field(req, http::field::host), shared_->port)) {
      return send(text_response(req, http::status::forbidden, "Forbidden: unexpected Host"));
    }
    if (!target) return send(text_response(req, http::status::bad_request, "Bad query"));

    if (websocket::is_upgrade(req)) return upgrade(std::move(req), *target);
    if (target->path == "/activate") return activate(req, *target);
    if (target->path == "/proof") return prove(req, *target);
    if (target->path == "/file") return serve_file(req, *target);
    return serve_page(req, *target);
  }

  void upgrade(Request req, const bridge::Target& target) {
    if (target.path != "/bridge") {
      return send(text_response(req, http::status::not_found, "Not found"));
    }
    if (req.find(http::field::origin) != req.end() &&
        !bridge::origin_allowed(field(req, http::field::origin), shared_->port)) {
      return send(text_response(req, http::status::forbidden, "Forbidden: foreign origin"));
    }
    if (!admit_token(req, target)) return;
    handed_over_ = true;
    std::make_shared<WebSocketSession>(std::move(stream_), shared_, std::move(slot_))
        ->run(std::move(req));
  }

  void activate(const Request& req, const bridge::Target& target) {
    if (req.method() != http::verb::post) {
      return send(text_response(req, http::status::method_not_allowed, "Use POST"));
    }
    if (!admit_token(req, target)) return;
    if (shared_->on_activate) shared_->on_activate();
    http::response<http::string_body> res{http::status::no_content, req.version()};
    res.keep_alive(req.keep_alive());
    send(std::move(res));
  }

  // The answer to a page that wants to know whether this is still its core; needs no token.
  void prove(const Request& req, const bridge::Target& target) {
    if (req.method() != http::verb::get) {
      return send(text_response(req, http::status::method_not_allowed, "Use GET"));
    }
    auto nonce = target.query.find("nonce");
    auto proof = nonce == target.query.end() ? std::nullopt
                                             : bridge::token_proof(shared_->token, nonce->second);
    if (!proof) return send(text_response(req, http::status::bad_request, "Bad nonce"));
    send(text_response(req, http::status::ok, *proof));
  }

  void serve_page(const Request& req, const bridge::Target& target) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send(text_response(req, http::status::method_not_allowed, "Method not allowed"));
    }
    const PageAsset* asset = find_page_asset(target.path);
    if (!asset) return send(text_response(req, http::status::not_found, "Not found"));
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, bsv(asset->content_type));
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    // File URLs carry the token; no page of ours should leak them to another site.
    res.set("Referrer-Policy", "no-referrer");
    if (asset->content_type.substr(0, 9) == "text/html") {
      res.set("Content-Security-Policy", bsv(kPagePolicy));
    }
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res.content_length(asset->body.size());
    } else {
      res.body() = std::string(asset->body);
      res.prepare_payload();
    }
    send(std::move(res));
  }

  void serve_file(const Request& req, const bridge::Target& target) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send(text_response(req, http::status::method_not_allowed, "Method not allowed"));
    }
    if (!admit_token(req, target)) return;
    auto path = target.query.find("path");
    if (path == target.query.end()) {
      return send(text_response(req, http::status::bad_request, "Missing path"));
    }
    auto found = shared_->roots.resolve(path->second);
    if (found.status != 200) {
      return send(text_response(req, static_cast<http::status>(found.status), found.reason));
    }
    beast::error_code ec;
    beast::file file;
    file.open(found.path.c_str(), beast::file_mode::scan, ec);
    if (ec) return send(text_response(req, http::status::not_found, "Cannot open the file"));
    const uint64_t size = file.size(ec);
    if (ec) return send(text_response(req, http::status::not_found, "Cannot read the file"));

    const auto range = bridge::parse_range(field(req, http::field::range), size);
    if (range.kind == bridge::ByteRange::Unsatisfiable) {
      auto res = text_response(req, http::status::range_not_satisfiable, "Range not satisfiable");
      res.set(http::field::content_range, "bytes */" + std::to_string(size));
      return send(std::move(res));
    }
    const bool partial = range.kind == bridge::ByteRange::Partial;
    auto headers = [&](auto& res) {
      res.set(http::field::content_type, bsv(bridge::content_type_for(found.path)));
      res.set(http::field::accept_ranges, "bytes");
      res.set(http::field::cache_control, "no-store");
      res.set("X-Content-Type-Options", "nosniff");
      // Files of the user are shown, never run as documents of this origin.
      res.set("Content-Security-Policy", "sandbox");
      if (partial) {
        res.set(http::field::content_range,
                "bytes " + std::to_string(range.first) + "-" +
                    std::to_string(range.first + range.length - 1) + "/" + std::to_string(size));
      }
      res.keep_alive(req.keep_alive());
      res.content_length(range.length);
    };
    const auto status = partial ? http::status::partial_content : http::status::ok;
    if (req.method() == http::verb::head) {
      http::response<http::string_body> res{status, req.version()};
      headers(res);
      return send(std::move(res));
    }
    http::response<FileRangeBody> res{status, req.version()};
    res.body().file = std::move(file);
    res.body().offset = range.first;
    res.body().length = range.length;
    headers(res);
    send(std::move(res));
  }

  template <class Body>
  void send(http::response<Body>&& res) {
    write_some(std::make_shared<Outgoing<Body>>(std::move(res)));
  }

  // Written piece by piece so that the idle limit counts from the last progress, not from the
  // start: a video may take long to send to a page that reads it slowly.
  template <class Body>
  void write_some(std::shared_ptr<Outgoing<Body>> out) {
    arm_timer();
    http::async_write_some(
        stream_, out->serializer,
        [self = shared_from_this(), out](beast::error_code ec, size_t) {
          if (ec) return self->close();
          if (!out->serializer.is_done()) return self->write_some(out);
          if (out->res.need_eof()) return self->close();
          self->read_request();
        });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  // The connection's strand, kept apart: the stream is moved away on an upgrade.
  const beast::tcp_stream::executor_type executor_;
  bool handed_over_ = false;  // to the WebSocket session
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Shared> shared_;
  // Set once the token was shown; handed to the WebSocket session on upgrade.
  std::unique_ptr<ConnectionSlot> slot_;
  const std::chrono::steady_clock::time_point token_deadline_;
  // The place in Shared::waiting while `waiting_`; both guarded by Shared::admission.
  WaitingPlace place_;
  bool waiting_ = false;
};

// ---------------------------------------------------------------------------------------------

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, std::shared_ptr<Shared> shared)
      : io_(io), acceptor_(asio::make_strand(io)), shared_(std::move(shared)) {}

  Status open(uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    // The port of the previous run may still hold its closed connections for a while.
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()};
    shared_->port = acceptor_.local_endpoint(ec).port();
    if (ec) return Error{ec.message()};
    return {};
  }

  void accept() {
    acceptor_.async_accept(asio::make_strand(io_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             self->on_accept(ec, std::move(socket));
                           });
  }

  void stop() {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

  tcp::acceptor& acceptor() { return acceptor_; }

 private:
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      auto session = std::make_shared<HttpSession>(std::move(socket), shared_);
      session->admit();
      session->run();
    }
    accept();
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
};

class BridgeServerImpl final : public BridgeServer {
 public:
  BridgeServerImpl(std::shared_ptr<Shared> shared, std::shared_ptr<Listener> listener)
      : shared_(std::move(shared)), listener_(std::move(listener)) {}

  ~BridgeServerImpl() override {
    asio::post(listener_->acceptor().get_executor(), [l = listener_] { l->stop(); });
  }

  Connections connections() const override {
    std::lock_guard lock(shared_->admission);
    return {shared_->trusted.load(), shared_->waiting.size()};
  }
  uint16_t port() const override { return shared_->port; }
  const std::string& token() const override { return shared_->token; }
  std::string page_url() const override { return bridge::make_page_url(port(), token()); }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Listener> listener_;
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
  shared->max_message = options.max_message_bytes;
  shared->max_event_backlog = options.max_event_backlog_bytes;
  shared->max_reply_backlog = options.max_reply_backlog_bytes;
  shared->max_trusted = options.max_trusted_connections;
  shared->max_waiting = std::max<size_t>(options.max_waiting_connections, 1);
  shared->token_deadline = options.token_deadline;
  auto listener = std::make_shared<Listener>(runtime.context(), shared);
  if (auto opened = listener->open(options.port); !opened) return Error{opened.error()};
  listener->accept();
  return std::unique_ptr<BridgeServer>(new BridgeServerImpl(shared, listener));
}

}  // namespace nubo
