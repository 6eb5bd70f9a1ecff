/*
 * Runs one WebSocket per open phone page. Once the upgrade is accepted, the session registers with
 * TransferService, subscribes to its broadcast channel, reads identity messages and writes
 * broadcast texts one at a time. Pending read and write handlers hold the session's shared_ptr, so
 * it lives until shut() closes the socket and those handlers finish. The destructor then
 * unsubscribes and removes the connection.
 */
#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

#include "common/json.h"
#include "common/json_input.h"
#include "net/websocket_upgrade.h"
#include "transfer/presence_session.h"
#include "transfer/transfer_service.h"

namespace nubo::transfer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A page only sends its identity; anything larger is not from our page.
constexpr size_t kMaxIncoming = 64 * 1024;
// A phone that went away without closing (out of Wi-Fi range) is found by a ping after this.
constexpr auto kIdle = std::chrono::minutes(2);

class PresenceSession final : public OpenConnection,
                              public std::enable_shared_from_this<PresenceSession> {
 public:
  PresenceSession(TransferService& service, net::Upgrade&& up)
      : service_(service), ws_(std::move(up.stream)), slot_(std::move(up.slot)) {}

  ~PresenceSession() override {
    if (channel_) channel_->unsubscribe(subscription_);
    if (connection_id_) service_.remove_connection(connection_id_);
  }

  void run(boost::beast::http::request<boost::beast::http::empty_body> request) {
    // The tcp_stream's own deadline is switched off so that the websocket timeouts set next govern
    // idle connections and pings.
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = kIdle;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // A larger message fails the read, which ends the session through receiving_ended.
    ws_.read_message_max(kMaxIncoming);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      self->on_accept(ec);
    });
  }

  // Posts to the stream's executor so the shutdown runs on the executor that runs the session's
  // handlers, whatever thread calls close.
  void close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->shut(); });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    // The id is kept for the destructor; it stays 0 when the accept failed, and then nothing is
    // removed.
    connection_id_ = service_.add_connection(weak_from_this());
    channel_ = service_.channel();
    if (channel_) {
      std::weak_ptr<PresenceSession> weak = weak_from_this();
      // The receiver holds only a weak pointer, so the channel never keeps a session alive. It
      // posts rather than touching queue_ directly, because a receiver runs under the channel's
      // lock.
      subscription_ = channel_->subscribe([weak](std::shared_ptr<const std::string> text) {
        if (auto self = weak.lock()) {
          asio::post(self->ws_.get_executor(),
                     [self, text = std::move(text)] { self->enqueue(std::move(text)); });
        }
      });
    }
    read();
  }

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) return receiving_ended();
    // Binary frames are read and dropped.
    if (ws_.got_text()) handle(beast::buffers_to_string(in_.data()));
    in_.consume(in_.size());
    read();
  }

  void handle(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed.value().is_object()) return;  // not ours: ignored
    const Json j = std::move(parsed).value();
    auto type = j.find("type");
    if (type == j.end() || !type->is_string() || *type != "identity") return;
    auto id = j.find("device_id");
    auto name = j.find("device_name");
    if (id == j.end() || name == j.end() || !id->is_string() || !name->is_string()) return;
    const std::string new_id = id->get<std::string>();
    // Each connection counts once for the device it names last.
    const bool again = device_id_ == new_id;
    if (device_id_ && !again) service_.device_left(*device_id_);
    device_id_ = new_id;
    service_.device_identified(new_id, name->get<std::string>(), !again);
  }

  void receiving_ended() {
    if (device_id_) {
      service_.device_left(*device_id_);
      device_id_.reset();
    }
    shut();
  }

  void enqueue(std::shared_ptr<const std::string> text) {
    if (closed_) return;
    // A page this far behind is dropped; it reconnects and reloads the conversation.
    if (queue_.size() >= BroadcastChannel::kCapacity) return shut();
    queue_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    // The buffer points into the queued string, which stays at the front until the handler pops
    // it; only one async_write is outstanding at a time.
    ws_.async_write(asio::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->writing_ = false;
                      self->queue_.pop_front();
                      if (ec) return self->shut();
                      if (!self->queue_.empty() && !self->closed_) self->write_next();
                    });
  }

  void shut() {
    if (closed_) return;
    closed_ = true;
    if (channel_) {
      channel_->unsubscribe(subscription_);
      channel_.reset();
    }
    beast::error_code ignored;
    // Shutting and closing the socket makes any pending read or write finish with an error, which
    // releases the handlers' references to the session.
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  TransferService& service_;
  websocket::stream<beast::tcp_stream> ws_;
  std::unique_ptr<net::ConnectionSlot> slot_;
  std::shared_ptr<BroadcastChannel> channel_;
  int subscription_ = 0;
  uint64_t connection_id_ = 0;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool writing_ = false;
  bool closed_ = false;
  std::optional<std::string> device_id_;
};

}  // namespace

// service is captured by reference, so it must outlive the plan and every session; the request is
// moved out before the Upgrade is moved into the session.
net::Plan presence_plan(TransferService& service) {
  return net::Plan::upgrade([&service](std::unique_ptr<net::Upgrade> upgrade) {
    auto request = std::move(upgrade->request);
    auto session = std::make_shared<PresenceSession>(service, std::move(*upgrade));
    session->run(std::move(request));
  });
}

}  // namespace nubo::transfer
