#pragma once
#include <chrono>
#include <memory>
#include <string>

namespace nubo {

namespace platform {
class Clipboard;
}

// Puts received texts on the system clipboard on a short-lived thread of its own, so that a
// busy clipboard never holds up the connection. Texts are written in the order they came, so
// the last one received is the one left on the clipboard. Each write is tried three times.
class ClipboardWriter {
 public:
  // `clipboard` may be null (no display): each text is then only reported as not written.
  explicit ClipboardWriter(std::shared_ptr<platform::Clipboard> clipboard,
                           std::chrono::milliseconds retry_pause = std::chrono::milliseconds(100));
  ~ClipboardWriter();

  void write(std::string text);

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace nubo
