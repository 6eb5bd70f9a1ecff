#pragma once
#include <cstddef>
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
// "/bridge", the token-protected local-file route "/file" and "/activate" for a second launch.
// Every request must name 127.0.0.1:PORT or localhost:PORT as its Host; the WebSocket, the file
// route and activation also need the per-run token.
class BridgeServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: any free port
    // The token to ask for; empty: a fresh random one. A restart keeps the address of the run
    // before it, so that open pages find their core again.
    std::string token;
    // Folders whose files the file route may serve.
    std::vector<std::filesystem::path> file_roots;
    // Called on a runtime thread when a second launch asks this instance to show itself.
    std::function<void()> on_activate;
    // A WebSocket message above this size is read to its end and discarded, and answered with
    // an error; the connection stays open. Images travel as data URLs, hence the generous size.
    size_t max_message_bytes = 64u << 20;
    // Events waiting for a slow page beyond this many bytes are dropped for that page (replies
    // are never dropped).
    size_t max_event_backlog_bytes = 16u << 20;
  };

  // Binds the port and starts serving on the runtime. Destroying the server (before the
  // runtime) stops accepting; open connections use the dispatcher and the event hub until the
  // runtime stops, so those two must outlive the runtime's work.
  static Result<std::unique_ptr<BridgeServer>> start(Runtime& runtime, Dispatcher& dispatcher,
                                                     EventHub& events, Options options);
  virtual ~BridgeServer() = default;

  virtual uint16_t port() const = 0;
  virtual const std::string& token() const = 0;
  // "http://127.0.0.1:PORT/#token=TOKEN"
  virtual std::string page_url() const = 0;
};

}  // namespace nubo
