#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "net/http_message.h"

namespace boost::asio {
class io_context;
}

namespace nubo::net {

// An HTTP/1.1 server on the runtime: admits a bounded number of connections, reads each
// request's head within limits, asks the route what to do (http_message.h's Plan), reads or
// streams the body as planned and writes the answer, sending files straight from the disk.
class HttpServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";  // IPv4 address to listen on; "0.0.0.0" for every one
    uint16_t port = 0;                  // 0: the system picks a free port
    size_t max_connections = 128;       // connections beyond it are closed at once
    uint32_t header_limit = 16 * 1024;
    // A connection that neither sends nor takes a byte for this long is closed.
    std::chrono::seconds idle = std::chrono::seconds(30);
    // Decides on each new connection in place of `max_connections`: its slot (which may also
    // shorten its deadlines), or none to close it at once. `close` ends the connection from any
    // thread while it speaks HTTP, so a policy can make room for a newcomer; after an upgrade
    // it does nothing.
    std::function<std::unique_ptr<ConnectionSlot>(std::function<void()> close)> admit;
  };
  // Called on the connection's thread for every request, with the body not yet read and
  // `head.connection` set to the connection's slot.
  using Route = std::function<Plan(Request& head)>;

  // Binds and starts accepting; an error with the system's text when the address cannot be had.
  static Result<std::unique_ptr<HttpServer>> listen(boost::asio::io_context& io, Options options,
                                                   Route route);
  // Stops accepting and closes every open HTTP connection (upgraded ones belong to their
  // owner).
  virtual ~HttpServer() = default;
  virtual uint16_t port() const = 0;
  virtual void stop() = 0;
};

}  // namespace nubo::net
