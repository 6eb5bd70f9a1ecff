/*
 * Serves HTTP/1.1 with Boost.Beast. A Listener accepts on its own strand, gives each socket a
 * Session on a new strand, and records it weakly in Shared so that stop can reach every open
 * connection. A Session loops: read a head, ask the route for a Plan, answer or read or stream the
 * body or hand the socket over, write the answer, then read the next head while keep-alive holds.
 * Each async step resets the stream's deadline through the connection slot. Slot counts
 * connections against max_connections unless an admit callback supplies the slot instead.
 */
#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <limits>
#include <map>
#include <mutex>

#include "net/http_server.h"
#include "net/websocket_upgrade.h"
#include "platform/send_file.h"

namespace nubo::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Files up to this size go out in one write with their header; larger ones straight from the
// disk to the socket.
constexpr uint64_t kSmallFile = 64 * 1024;
// One pass of sending a large file; the loop goes on while the socket takes more.
constexpr size_t kSendPass = 4u << 20;
// Piece of a streamed request body.
constexpr size_t kStreamPiece = 256 * 1024;
// Room of the read buffer. Beast reads at most what the buffer can hold without growing it, and
// an unreserved buffer stays at 512 bytes: a 2 MiB body then took thousands of reads.
constexpr size_t kReadRoom = 256 * 1024;

beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

class Session;

// What every connection of one server shares.
struct Shared {
  HttpServer::Options options;
  HttpServer::Route route;
  // Raised and lowered by Slot on different strands, and read by admit without the mutex, hence
  // atomic.
  std::atomic<size_t> connections{0};
  std::mutex mutex;
  uint64_t next_id = 1;
  // Weak pointers, so the map never keeps a finished session alive; guarded by mutex together with
  // next_id and stopped.
  std::map<uint64_t, std::weak_ptr<Session>> sessions;
  bool stopped = false;
};

class Slot final : public ConnectionSlot {
 public:
  // The count lasts as long as the Slot, which travels with the connection into an Upgrade, so an
  // upgraded socket still counts.
  explicit Slot(std::shared_ptr<Shared> s) : shared_(std::move(s)) { ++shared_->connections; }
  ~Slot() override { --shared_->connections; }

 private:
  std::shared_ptr<Shared> shared_;
};

Request to_request(const http::request<http::empty_body>& head) {
  Request r;
  r.method = std::string(sv(head.method_string()));
  r.target = std::string(sv(head.target()));
  for (const auto& f : head) r.headers.add(sv(f.name_string()), sv(f.value()));
  return r;
}

template <class Message>
void copy_headers(const Headers& from, Message& to) {
  for (const auto& [name, value] : from.all()) to.insert(bsv(name), bsv(value));
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)),
        executor_(stream_.get_executor()),
        wait_timer_(executor_),
        shared_(std::move(shared)) {}

  void start(uint64_t id, std::unique_ptr<ConnectionSlot> slot) {
    id_ = id;
    slot_ = std::move(slot);
    buffer_.reserve(kReadRoom);
    // The first read runs on the session's strand. Each handler captures the shared_ptr, which
    // keeps the session alive until no operation is pending.
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

  // From any thread.
  void close_soon() {
    // Posted so that close runs on the session's executor whatever the calling thread; executor_
    // stays usable after an upgrade.
    asio::post(executor_, [self = shared_from_this()] { self->close(); });
  }

 private:
  // The idle limit from now, or the slot's earlier deadline.
  ConnectionSlot::Clock::time_point deadline() const {
    // With an idle limit of 30 s, the base slot returns now plus 30 s; an admission policy's slot
    // may answer an earlier time.
    return slot_->deadline(ConnectionSlot::Clock::now() + shared_->options.idle);
  }

  void read_head() {
    // A fresh parser for each request, since the previous one was moved into a body parser or
    // released.
    head_.emplace();
    head_->header_limit(shared_->options.header_limit);
    // The body is read by the parser the plan chooses, with the plan's limit. (An empty
    // optional would count as a limit of less than 0 in this Beast.)
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_at(deadline());
    http::async_read_header(stream_, buffer_, *head_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->on_head(ec);
                            });
  }

  void on_head(beast::error_code ec) {
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
          ec != asio::error::operation_aborted && ec != asio::error::connection_reset &&
          !closed_) {
        // A head we cannot read (too large, malformed) gets a short answer, then the end.
        Response r = text_response(ec == http::error::header_limit ? 431 : 400, "Bad request");
        head_method_ = http::verb::get;
        version_ = 11;
        // The head's own method and version were never read, so the error answer goes out as a GET
        // on HTTP/1.1 and then closes.
        return send(std::move(r), true);
      }
      return close();
    }
    auto& head = head_->get();
    head_method_ = head.method();
    version_ = head.version();
    keep_alive_ = head.keep_alive();
    Request request = to_request(head);
    request.connection = slot_.get();
    Plan plan = shared_->route(request);
    const bool body_pending = !head_->is_done();
    switch (plan.kind) {
      case Plan::Kind::Respond:
        // An unread body would be taken for the next request: answer, then close.
        return send(std::move(plan.response), body_pending);
      case Plan::Kind::ReadBody:
      case Plan::Kind::StreamBody:
        if (body_pending && wants_continue(request)) {
          return send_continue(std::move(plan), std::move(request));
        }
        return read_planned_body(std::move(plan), std::move(request));
      case Plan::Kind::Upgrade:
        return upgrade(std::move(plan));
    }
  }

  static bool wants_continue(const Request& r) {
    auto expect = r.headers.get("Expect");
    // Only a value of exactly twelve bytes can be "100-continue", so other values are refused
    // without copying.
    if (!expect || expect->size() != 12) return false;
    std::string v(*expect);
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "100-continue";
  }

  void read_planned_body(Plan plan, Request request) {
    if (plan.kind == Plan::Kind::ReadBody) return read_body(std::move(plan), std::move(request));
    stream_body(std::move(plan));
  }

  // A client that waits for leave before it sends its body (curl does for large ones) gets it
  // at once, unless the body is refused anyway.
  void send_continue(Plan plan, Request request) {
    // A declared length past the limit skips the 100 Continue, so the refusal goes out before the
    // client sends its body.
    if (declared_too_large(plan.body_limit)) return read_planned_body(std::move(plan), std::move(request));
    // Held in shared_ptrs because async_write needs the response, plan and request to outlive this
    // call; the lambda's captures keep them alive.
    auto res = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
    auto state = std::make_shared<std::pair<Plan, Request>>(std::move(plan), std::move(request));
    stream_.expires_at(deadline());
    http::async_write(stream_, *res, [self = shared_from_this(), res, state](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->read_planned_body(std::move(state->first), std::move(state->second));
    });
  }

  bool declared_too_large(size_t limit) {
    auto length = head_->content_length();
    // A chunked body, or one without Content-Length, declares no length and passes here; the
    // parser's body_limit catches it while reading.
    return length && *length > limit;
  }

  void read_body(Plan plan, Request request) {
    if (declared_too_large(plan.body_limit)) return send(std::move(plan.too_large), true);
    // Built from the head parser, taking over its state and parsed header, so reading resumes
    // where the head ended.
    body_.emplace(std::move(*head_));
    body_->body_limit(plan.body_limit);
    auto state = std::make_shared<std::pair<Plan, Request>>(std::move(plan), std::move(request));
    stream_.expires_at(deadline());
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this(), state](beast::error_code ec, size_t) {
                       if (ec == http::error::body_limit) {
                         // The refusal closes the connection, because unread body bytes would
                         // otherwise be read as the next request.
                         return self->send(std::move(state->first.too_large), true);
                       }
                       if (ec) return self->close();
                       state->second.body = std::move(self->body_->get().body());
                       self->body_.reset();
                       self->send(state->first.on_body(state->second), false);
                     });
  }

  void stream_body(Plan plan) {
    if (declared_too_large(plan.body_limit)) {
      plan.sink->abandon();
      return send(std::move(plan.too_large), true);
    }
    stream_state_ = std::make_unique<StreamState>();
    stream_state_->plan = std::move(plan);
    stream_state_->parser.emplace(std::move(*head_));
    stream_state_->parser->body_limit(stream_state_->plan.body_limit);
    read_piece();
  }

  void read_piece() {
    auto& parser = *stream_state_->parser;
    // The parser writes straight into the fixed piece array, and after a read body().size holds
    // the room left. A 256 KiB array with 1000 bytes left means 261 144 bytes arrived.
    parser.get().body().data = stream_state_->piece.data();
    parser.get().body().size = stream_state_->piece.size();
    stream_.expires_at(deadline());
    http::async_read(stream_, buffer_, parser,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->on_piece(ec);
                     });
  }

  void on_piece(beast::error_code ec) {
    auto& st = *stream_state_;
    // need_buffer only means the piece array filled, so it counts as success: the piece is handed
    // on and another read begins.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) {
      st.plan.sink->abandon();
      return send(std::move(st.plan.too_large), true);
    }
    if (ec) {
      st.plan.sink->abandon();
      return close();
    }
    const size_t got = st.piece.size() - st.parser->get().body().size;
    if (got > 0) {
      if (auto early = st.plan.sink->write(std::string_view(st.piece.data(), got))) {
        // The sink's early answer also closes the connection, unless the parser had already
        // reached the end of the body.
        return send(std::move(*early), !st.parser->is_done());
      }
    }
    if (!st.parser->is_done()) return read_piece();
    Response r = st.plan.sink->finish();
    // Dropped before sending, so the next request on this connection starts without the previous
    // stream's parser and buffer.
    stream_state_.reset();
    send(std::move(r), false);
  }

  void upgrade(Plan plan) {
    // An upgrade request that still has unread body bytes is refused and the connection closed.
    if (!head_->is_done()) return send(text_response(400, "Bad request"), true);
    upgraded_ = true;
    // upgraded_ turns any later close into a no-op, and forget removes the session from the map,
    // so stop never touches a socket it no longer owns.
    forget();
    // The stream, the parsed head and the slot all move into the Upgrade; the session keeps only
    // its executor and timer.
    plan.on_upgrade(std::make_unique<Upgrade>(Upgrade{std::move(stream_), head_->release(), std::move(slot_)}));
  }

  // -------------------------------------------------------------------------------------------

  void send(Response r, bool must_close) {
    if (closed_) return;
    // Keep-alive needs three things: the client must allow it, the caller must not force a close,
    // and the route must not ask for one.
    const bool keep = keep_alive_ && !must_close && !r.close;
    // A HEAD answer carries the headers and length of the full answer but no body bytes.
    const bool head_only = head_method_ == http::verb::head;
    if (r.file && r.file->length <= kSmallFile) {
      // Small files go out with their header in one write.
      std::string bytes(r.file->length, '\0');
      auto n = r.file->file->read_at(r.file->offset, bytes.data(), bytes.size());
      // A failed or short read closes at once, because the promised body could not be sent whole.
      if (!n || n.value() != bytes.size()) return close();
      r.body = std::move(bytes);
      r.file.reset();
    }
    if (r.file) {
      auto res = std::make_shared<http::response<http::empty_body>>(
          static_cast<http::status>(r.status), version_);
      copy_headers(r.headers, *res);
      // The length comes from the span, since the file's bytes follow separately through
      // send_file.
      res->content_length(r.file->length);
      res->keep_alive(keep);
      auto out = std::make_shared<Outgoing<http::empty_body>>(std::move(*res));
      if (!head_only) out->file = std::move(r.file);
      return write_some(std::move(out));
    }
    if (head_only) {
      http::response<http::empty_body> res{static_cast<http::status>(r.status), version_};
      copy_headers(r.headers, res);
      res.content_length(r.body.size());
      res.keep_alive(keep);
      return write_some(std::make_shared<Outgoing<http::empty_body>>(std::move(res)));
    }
    http::response<http::string_body> res{static_cast<http::status>(r.status), version_};
    copy_headers(r.headers, res);
    res.body() = std::move(r.body);
    res.keep_alive(keep);
    res.prepare_payload();
    write_some(std::make_shared<Outgoing<http::string_body>>(std::move(res)));
  }

  template <class Body>
  struct Outgoing {
    // The serializer refers to res, so res must be built first and the Outgoing must stay in
    // place; the shared_ptr keeps it there.
    explicit Outgoing(http::response<Body>&& r) : res(std::move(r)), serializer(res) {}
    http::response<Body> res;
    http::response_serializer<Body> serializer;
    std::optional<FileSpan> file;  // sent after the header
  };

  // Piece by piece, so that the idle limit counts from the last progress.
  template <class Body>
  void write_some(std::shared_ptr<Outgoing<Body>> out) {
    stream_.expires_at(deadline());
    http::async_write_some(stream_, out->serializer,
                           [self = shared_from_this(), out](beast::error_code ec, size_t) {
                             if (ec) return self->close();
                             if (!out->serializer.is_done()) return self->write_some(out);
                             // need_eof is true when this answer does not keep the connection
                             // alive, which ends the loop after it.
                             const bool again = !out->res.need_eof();
                             if (out->file) return self->send_file(std::move(*out->file), again);
                             self->after_answer(again);
                           });
  }

  void send_file(FileSpan span, bool again) {
    auto state = std::make_shared<FileSend>(FileSend{std::move(span), again});
    beast::error_code ec;
    // Non-blocking, so that a full socket makes platform::send_file report would_block instead of
    // stalling the strand's thread.
    stream_.socket().native_non_blocking(true, ec);
    if (ec) return close();
    send_file_pass(std::move(state));
  }

  struct FileSend {
    FileSpan span;
    bool again = false;
  };

  void send_file_pass(std::shared_ptr<FileSend> st) {
    if (closed_) return;
    auto& span = st->span;
    while (span.length > 0) {
      // Each pass sends at most 4 MiB: a 10 MiB span goes out as 4, 4 and 2 MiB while the socket
      // keeps accepting.
      const size_t count = static_cast<size_t>(std::min<uint64_t>(span.length, kSendPass));
      auto sent = platform::send_file(static_cast<intptr_t>(stream_.socket().native_handle()),
                                      span.file->native(), span.offset, count);
      if (!sent) return close();
      if (sent.value().would_block) {
        // While the code waits for the socket to become writable, the timer closes the connection
        // if the deadline passes first; a completed wait cancels the timer.
        wait_timer_.expires_at(deadline());
        wait_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
          if (!ec) self->close();  // the peer stopped reading
        });
        stream_.socket().async_wait(tcp::socket::wait_write,
                                    [self = shared_from_this(), st](beast::error_code ec) {
                                      self->wait_timer_.cancel();
                                      if (ec) return self->close();
                                      self->send_file_pass(st);
                                    });
        return;
      }
      // The file shrank while it was sent: the length promised cannot be kept.
      if (sent.value().sent == 0) return close();
      span.offset += sent.value().sent;
      span.length -= sent.value().sent;
    }
    after_answer(st->again);
  }

  void after_answer(bool again) {
    if (again && !closed_) return read_head();
    close();
  }

  void close() {
    // Idempotent. After an upgrade the stream belongs to the Upgrade, so close must leave it
    // alone.
    if (closed_ || upgraded_) return;
    closed_ = true;
    forget();
    beast::error_code ignored;
    wait_timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  void forget() {
    std::lock_guard lock(shared_->mutex);
    shared_->sessions.erase(id_);
  }

  struct StreamState {
    Plan plan;
    std::array<char, kStreamPiece> piece;
    std::optional<http::request_parser<http::buffer_body>> parser;
  };

  beast::tcp_stream stream_;
  // Kept apart: the stream is moved away on an upgrade.
  const beast::tcp_stream::executor_type executor_;
  asio::steady_timer wait_timer_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<ConnectionSlot> slot_;
  uint64_t id_ = 0;
  // Each optional holds the parser for one stage of the current request, and a parser moves from
  // head_ into the next stage.
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  std::unique_ptr<StreamState> stream_state_;
  http::verb head_method_ = http::verb::get;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool closed_ = false;
  bool upgraded_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, std::shared_ptr<Shared> shared)
      : io_(io), acceptor_(asio::make_strand(io)), shared_(std::move(shared)) {}

  Status open() {
    beast::error_code ec;
    const auto address = asio::ip::make_address_v4(shared_->options.address, ec);
    if (ec) return Error{"Bad listening address: " + shared_->options.address};
    const tcp::endpoint endpoint(address, shared_->options.port);
    acceptor_.open(endpoint.protocol(), ec);
    // reuse_address lets the port be bound again while earlier connections linger in TIME_WAIT.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{ec.message()};
    // Read back from the socket, so a port of 0 in the options reports the port the system chose.
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec) return Error{ec.message()};
    return {};
  }

  void accept() {
    // Each accepted socket gets its own strand, so the handlers of one session never run at the
    // same time.
    acceptor_.async_accept(asio::make_strand(io_),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                             self->on_accept(ec, std::move(socket));
                           });
  }

  void stop() {
    // Closed on the acceptor's strand; the pending accept then completes with operation_aborted,
    // and on_accept stops re-arming.
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
    std::vector<std::shared_ptr<Session>> open;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopped = true;
      for (auto& [id, weak] : shared_->sessions) {
        if (auto s = weak.lock()) open.push_back(std::move(s));
      }
      shared_->sessions.clear();
    }
    // The map is already cleared, so each session's forget finds nothing and the sessions close on
    // their own executors.
    for (auto& s : open) s->close_soon();
  }

  uint16_t port() const { return port_; }

 private:
  void on_accept(beast::error_code ec, tcp::socket socket) {
    // Other accept errors leave the loop running: the next accept is armed anyway.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) admit(std::move(socket));
    accept();
  }

  void admit(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(std::move(socket), shared_);
    std::unique_ptr<ConnectionSlot> slot;
    if (shared_->options.admit) {
      // Held weakly, so a policy can close the session later without keeping it alive.
      slot = shared_->options.admit([weak = std::weak_ptr<Session>(session)] {
        if (auto s = weak.lock()) s->close_soon();
      });
    } else if (shared_->connections.load() < shared_->options.max_connections) {
      slot = std::make_unique<Slot>(shared_);
    }
    if (!slot) return;  // the session closes its socket as it goes
    uint64_t id = 0;
    {
      std::lock_guard lock(shared_->mutex);
      // A stop that came after the slot was taken wins: the session and its slot are released here
      // without starting.
      if (shared_->stopped) return;
      id = shared_->next_id++;
      shared_->sessions.emplace(id, session);
    }
    session->start(id, std::move(slot));
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
  uint16_t port_ = 0;
};

class ServerImpl final : public HttpServer {
 public:
  explicit ServerImpl(std::shared_ptr<Listener> l) : listener_(std::move(l)) {}
  ~ServerImpl() override { stop(); }
  uint16_t port() const override { return listener_->port(); }
  void stop() override {
    // exchange makes the listener stop only once, whether stop is called directly or from the
    // destructor.
    if (stopped_.exchange(true)) return;
    listener_->stop();
  }

 private:
  std::shared_ptr<Listener> listener_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen(asio::io_context& io, Options options,
                                                      Route route) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->route = std::move(route);
  auto listener = std::make_shared<Listener>(io, shared);
  if (Status s = listener->open(); !s) return Error{s.error()};
  listener->accept();
  return std::unique_ptr<HttpServer>(new ServerImpl(std::move(listener)));
}

}  // namespace nubo::net
