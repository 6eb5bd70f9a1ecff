#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

// A small client of the bridge on 127.0.0.1, for the command line and for tests.
namespace nubo::bridge {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Millis = std::chrono::milliseconds;

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// One request to 127.0.0.1:PORT. `headers` may replace the Host header.
Result<HttpReply> http_request(uint16_t port, std::string_view method, std::string_view target,
                               const Headers& headers = {}, Millis timeout = Millis(10000));

class BridgeClient {
 public:
  // Opens ws://127.0.0.1:PORT<target>. A refused handshake fails with a text starting
  // "HTTP <status>".
  static Result<std::unique_ptr<BridgeClient>> connect(uint16_t port, std::string_view target,
                                                       const Headers& headers = {},
                                                       Millis timeout = Millis(10000));
  ~BridgeClient();

  // Sends one message, as a text frame or as a binary one.
  Status send(std::string_view message, bool binary = false, Millis timeout = Millis(10000));
  // The next whole message, or none once the connection has closed. A failure or a passed
  // timeout is an error and ends the connection.
  Result<std::optional<std::string>> receive(std::optional<Millis> timeout = std::nullopt);
  // The close code the server sent, 0 when none.
  int close_code() const;

 private:
  struct Impl;
  explicit BridgeClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nubo::bridge
