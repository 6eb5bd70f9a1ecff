#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>

#include "bridge/client.h"

namespace nubo::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

tcp::endpoint loopback(uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

std::string host_of(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Runs `io` until `done` is set. When the deadline passes first, `abort` tears the connection
// down and the pending operation is drained; the answer is then false.
template <class Abort>
bool run_until(asio::io_context& io, const bool& done, std::optional<Millis> timeout, Abort abort) {
  // An earlier call may have run the context out of work, which leaves it stopped; without
  // restart, run_one would return 0 at once.
  io.restart();
  if (!timeout) {
    while (!done && io.run_one() > 0) {
    }
    return done;
  }
  const auto deadline = Clock::now() + *timeout;
  while (!done && !io.stopped() && Clock::now() < deadline) io.run_one_until(deadline);
  if (done) return true;
  // Closing the socket makes the pending operation complete with an error; draining it here is
  // required because its handler writes to the caller's locals, which end when this returns.
  abort();
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  return false;
}

// These three count as an orderly end: receive turns them into an empty optional rather than an
// error.
bool is_closed(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == asio::error::connection_reset;
}

}  // namespace

Result<HttpReply> http_request(uint16_t port, std::string_view method, std::string_view target,
                               const Headers& headers, Millis timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::string_body> req{http::string_to_verb({method.data(), method.size()}),
                                      {target.data(), target.size()}, 11};
  // Host is set before the caller's headers so that one of them can replace it.
  req.set(http::field::host, host_of(port));
  for (const auto& [name, value] : headers) req.set(name, value);
  req.prepare_payload();

  http::response_parser<http::string_body> parser;
  // 1 << 30 caps a body at 1073741824 bytes.
  parser.body_limit(uint64_t{1} << 30);
  // A HEAD reply announces a length but sends no body; skip keeps the parser from waiting for one.
  if (req.method() == http::verb::head) parser.skip(true);
  beast::flat_buffer buffer;
  beast::error_code result;

  // One expiry that is never renewed covers the whole chain of connect, write and read; when it
  // passes, the chain ends with an error in result.
  stream.expires_after(timeout);
  stream.async_connect(loopback(port), [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    http::async_write(stream, req, [&](beast::error_code ec, size_t) {
      if (ec) {
        result = ec;
        return;
      }
      http::async_read(stream, buffer, parser,
                       [&](beast::error_code ec, size_t) { result = ec; });
    });
  });
  // The context holds no other work, so run returns once the chain's last handler has run.
  io.run();
  if (result) return Error{"HTTP request to " + host_of(port) + " failed: " + result.message()};

  auto& res = parser.get();
  HttpReply reply;
  reply.status = res.result_int();
  reply.body = std::move(res.body());
  for (const auto& f : res) {
    std::string name(f.name_string().data(), f.name_string().size());
    // Names are folded to lower case for lookup; with repeated fields, the last value wins.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(f.value().data(), f.value().size());
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return reply;
}

struct BridgeClient::Impl {
  asio::io_context io;
  // Each client owns its own io_context, so its operations advance only inside its own calls.
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  bool dead = false;

  void abort() {
    dead = true;
    beast::error_code ignored;
    // Closing the socket forces any pending operation to finish with an error, which run_until
    // then drains.
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeClient::~BridgeClient() {
  // A dead connection has already failed or been torn down, so no close frame is attempted.
  if (!impl_->dead && impl_->ws.is_open()) {
    // A polite close, but never a wait on a server that does not answer.
    bool done = false;
    impl_->ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    run_until(impl_->io, done, Millis(2000), [&] { impl_->abort(); });
  }
}

Result<std::unique_ptr<BridgeClient>> BridgeClient::connect(uint16_t port, std::string_view target,
                                                            const Headers& headers,
                                                            Millis timeout) {
  auto impl = std::make_unique<Impl>();
  auto& ws = impl->ws;
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  // Events may carry whole images; the server is ours.
  ws.read_message_max(0);

  bool done = false;
  beast::error_code result;
  websocket::response_type res;
  const std::string host = host_of(port);
  const std::string path(target);
  beast::get_lowest_layer(ws).async_connect(loopback(port), [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      done = true;
      return;
    }
    ws.async_handshake(res, host, path, [&](beast::error_code ec) {
      result = ec;
      done = true;
    });
  });
  if (!run_until(impl->io, done, timeout, [&] { impl->abort(); })) {
    return Error{"Connecting to " + host + " timed out"};
  }
  // The server answered with an ordinary HTTP response instead of switching protocols; a refusal
  // with status 403, for instance, gives a text starting "HTTP 403: ".
  if (result == websocket::error::upgrade_declined) {
    return Error{"HTTP " + std::to_string(res.result_int()) + ": " + res.body()};
  }
  if (result) return Error{"Cannot connect to " + host + ": " + result.message()};
  return std::unique_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

Status BridgeClient::send(std::string_view message, bool binary, Millis timeout) {
  if (impl_->dead) return Error{"The connection is closed"};
  bool done = false;
  beast::error_code result;
  // The frame type is set for each message, since the stream keeps the last setting.
  impl_->ws.binary(binary);
  impl_->ws.async_write(asio::buffer(message.data(), message.size()),
                        [&](beast::error_code ec, size_t) {
                          result = ec;
                          done = true;
                        });
  if (!run_until(impl_->io, done, timeout, [&] { impl_->abort(); })) {
    return Error{"Sending timed out"};
  }
  // Any write error marks the connection dead, so later sends fail at once without touching the
  // socket.
  if (result) {
    impl_->dead = true;
    return Error{"Sending failed: " + result.message()};
  }
  return {};
}

Result<std::optional<std::string>> BridgeClient::receive(std::optional<Millis> timeout) {
  // Once dead, every later call reports a closed connection instead of an error.
  if (impl_->dead) return std::optional<std::string>{};
  bool done = false;
  beast::error_code result;
  impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, size_t) {
    result = ec;
    done = true;
  });
  if (!run_until(impl_->io, done, timeout, [&] { impl_->abort(); })) {
    return Error{"No message within the time limit"};
  }
  if (is_closed(result)) {
    impl_->dead = true;
    return std::optional<std::string>{};
  }
  if (result) {
    impl_->dead = true;
    return Error{"Receiving failed: " + result.message()};
  }
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  // The buffer is reused across calls, so it is emptied for the next message.
  impl_->buffer.consume(impl_->buffer.size());
  return std::optional<std::string>{std::move(text)};
}

int BridgeClient::close_code() const { return impl_->ws.reason().code; }

}  // namespace nubo::bridge
