/*
 * Queues texts for the clipboard and writes them on one detached thread at a time. The writer and
 * any thread that is draining share the Queue through a shared_ptr, so a thread that outlives the
 * writer still finishes its texts. The `writing` flag, read and set under the mutex, decides
 * whether a call to write() starts a thread or leaves its text to the one already running.
 */
#include "sync/clipboard_writer.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clipboard.h"
#include "platform/system.h"

namespace nubo {

struct ClipboardWriter::Queue {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::chrono::milliseconds retry_pause;
  std::mutex mutex;
  std::deque<std::string> texts;
  bool writing = false;  // a thread is draining the queue
};

namespace {

// Every failed try is followed by the pause, the third one too, so a text that is never written
// costs three pauses: 300 ms at the default 100 ms.
constexpr int kAttempts = 3;

void write_with_retries(platform::Clipboard* clipboard, const std::string& text,
                        std::chrono::milliseconds pause) {
  if (!clipboard) {
    std::fprintf(stderr,
                 "[MQTT WARNING] No clipboard in this session (no display): the text was not "
                 "put on the clipboard\n");
    std::fflush(stderr);
    return;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Status written = clipboard->write_text(text);
    if (written) {
      std::printf("[MQTT DEBUG] Successfully wrote to system clipboard!\n");
      std::fflush(stdout);
      return;
    }
    std::fprintf(stderr, "[MQTT WARNING] Clipboard busy, retrying... (%s)\n",
                 written.error().c_str());
    std::fflush(stderr);
    std::this_thread::sleep_for(pause);
  }
  std::fprintf(stderr, "[MQTT ERROR] Failed to write to clipboard after retries\n");
  std::fflush(stderr);
}

}  // namespace

ClipboardWriter::ClipboardWriter(std::shared_ptr<platform::Clipboard> clipboard,
                                 std::chrono::milliseconds retry_pause)
    : queue_(std::make_shared<Queue>()) {
  queue_->clipboard = std::move(clipboard);
  queue_->retry_pause = retry_pause;
}

// A thread still draining keeps the queue alive and finishes its texts.
ClipboardWriter::~ClipboardWriter() = default;

void ClipboardWriter::write(std::string text) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->texts.push_back(std::move(text));
    // A thread is already draining and will take this text in turn, so writes never overlap and
    // keep the order they came in.
    if (queue_->writing) return;
    queue_->writing = true;
  }
  std::thread([queue = queue_] {
    platform::name_this_thread("mqtt-clipboard");
    for (;;) {
      std::string next;
      {
        std::lock_guard lock(queue->mutex);
        // The emptiness check and the clearing of `writing` happen under one lock, so a text
        // pushed before it is seen here, and any write() that comes later finds the flag false and
        // starts a new thread.
        if (queue->texts.empty()) {
          queue->writing = false;
          return;
        }
        next = std::move(queue->texts.front());
        queue->texts.pop_front();
      }
      // Written outside the lock, so new texts can be queued while the clipboard is busy or being
      // retried.
      write_with_retries(queue->clipboard.get(), next, queue->retry_pause);
    }
  }).detach();
}

}  // namespace nubo
