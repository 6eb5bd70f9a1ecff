#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace nubo {

class Dispatcher;
class EventHub;
class Runtime;

// The page and the command bridge, served on 127.0.0.1 only: the page at "/", the WebSocket
// "/bridge" and the token-protected local-file route.
class BridgeServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: any free port
    // Folders whose files the file route may serve.
    std::vector<std::filesystem::path> file_roots;
    // Called when a second launch asks this instance to show itself.
    std::function<void()> on_activate;
  };

  static Result<std::unique_ptr<BridgeServer>> start(Runtime& runtime, Dispatcher& dispatcher,
                                                     EventHub& events, Options options);
  virtual ~BridgeServer() = default;

  virtual uint16_t port() const = 0;
  virtual const std::string& token() const = 0;
  // "http://127.0.0.1:PORT/#token=TOKEN"
  virtual std::string page_url() const = 0;
};

}  // namespace nubo
