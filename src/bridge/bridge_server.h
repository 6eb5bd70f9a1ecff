#pragma once
#include <chrono>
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
// route and activation also need the per-run token. Connections that do not show the token
// soon are closed, and never take the room of those that did.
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
    // Replies waiting behind the one being written: a client that lets more than this pile up
    // does not read them and is disconnected (a single reply of any size may always wait).
    size_t max_reply_backlog_bytes = 256u << 20;
    // Connections that showed the token (the page's bridge and file requests, the command
    // line). Beyond this the next one is refused.
    size_t max_trusted_connections = 128;
    // Connections that have not shown the token yet: each must do so within the deadline, and
    // when all places are taken the oldest gives way to a newcomer. So connections that never
    // show it cannot keep a token holder out.
    size_t max_waiting_connections = 64;
    std::chrono::milliseconds token_deadline{10000};
  };

  // Binds the port and starts serving on the runtime. Destroying the server (before the
  // runtime) stops accepting; open connections use the dispatcher and the event hub until the
  // runtime stops, so those two must outlive the runtime's work.
  static Result<std::unique_ptr<BridgeServer>> start(Runtime& runtime, Dispatcher& dispatcher,
                                                     EventHub& events, Options options);
  virtual ~BridgeServer() = default;

  struct Connections {
    size_t trusted = 0;
    size_t waiting = 0;
  };
  // Open connections now, by whether they showed the token.
  virtual Connections connections() const = 0;

  virtual uint16_t port() const = 0;
  virtual const std::string& token() const = 0;
  // "http://127.0.0.1:PORT/#token=TOKEN"
  virtual std::string page_url() const = 0;
};

}  // namespace nubo
