#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/file_io.h"

// HTTP requests and answers as plain values, so that route handlers are ordinary functions that
// tests call without a socket. The server (http_server.h) turns them into bytes on the wire.
namespace nubo::net {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every field of that name.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// What a connection holds for as long as it is open, and hands on with an upgrade: the server's
// count of it, or an admission policy's standing of it (http_server.h).
class ConnectionSlot {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ConnectionSlot() = default;
  // The latest moment the connection may wait for its peer, given the one the idle limit sets.
  virtual Clock::time_point deadline(Clock::time_point idle) const { return idle; }
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  Headers headers;
  std::string body;  // only for routes that read the body whole
  // The slot of the connection the request came on; none without a socket.
  ConnectionSlot* connection = nullptr;

  // The target's path, without the query.
  std::string_view path() const;
  // The value of a query parameter, percent-decoded; none when absent or malformed.
  std::optional<std::string> query(std::string_view key) const;
  std::string_view header(std::string_view name) const { return headers.get(name).value_or(""); }
  // A GET that asks to become a WebSocket (Connection: upgrade, Upgrade: websocket).
  bool wants_websocket() const;
};

// Bytes of an open file sent as the body.
struct FileSpan {
  std::shared_ptr<platform::ReadFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  std::optional<FileSpan> file;  // when set, the body is these bytes instead of `body`
  bool close = false;            // end the connection after this answer
};

// A plain UTF-8 text answer.
Response text_response(unsigned status, std::string_view text);

// Receives a request body piece by piece as it arrives, for bodies too large to hold whole.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // One piece of the body. An answer ends the request early (the rest is not read).
  virtual std::optional<Response> write(std::string_view bytes) = 0;
  // The body has ended; the answer to send.
  virtual Response finish() = 0;
  // The body did not arrive whole (the peer went away, or it passed the limit).
  virtual void abandon() {}
};

struct Upgrade;  // a WebSocket handshake handed over with its connection (websocket_upgrade.h)

// What the server does with a request once its head (method, target, headers) is read.
struct Plan {
  enum class Kind { Respond, ReadBody, StreamBody, Upgrade };
  Kind kind = Kind::Respond;
  Response response;                             // Respond
  size_t body_limit = 0;                         // ReadBody, StreamBody
  Response too_large;                            // ReadBody, StreamBody: answer past the limit
  std::function<Response(Request&)> on_body;     // ReadBody: called with the body in `body`
  std::unique_ptr<BodySink> sink;                // StreamBody
  std::function<void(std::unique_ptr<Upgrade>)> on_upgrade;  // Upgrade

  static Plan respond(Response r);
  static Plan read_body(size_t limit, Response too_large, std::function<Response(Request&)> f);
  static Plan stream_body(size_t limit, Response too_large, std::unique_ptr<BodySink> sink);
  static Plan upgrade(std::function<void(std::unique_ptr<Upgrade>)> f);
};

// Runs a plan without a socket, with `body` as the request body: what the server would answer.
// For tests of routes, and for anything that wants an answer without the network.
Response run_plan(Plan plan, Request request, std::string_view body = {});

}  // namespace nubo::net
