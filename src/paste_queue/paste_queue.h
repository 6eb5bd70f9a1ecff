#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

// The sequential-paste queue: ids of entries copied while sequential mode is on, pasted
// oldest first by the sequential-paste hotkey. One instance lives in AppState. Lock order:
// DbState, then SessionHistory, then this queue; nothing here waits while holding the lock.
class PasteQueue {
 public:
  enum class Capture { Echo, Noted };

  // A new entry was recorded. While pasting, the recording of a text we pasted (our own
  // clipboard write, seen again by the monitor) is the echo and changes nothing; any other
  // entry starts a new copy sequence. Every text pasted since pasting began counts, not only
  // the last: on a busy machine the monitor may record a paste after the next press wrote.
  Capture note_capture(std::string_view content, int64_t id) {
    std::lock_guard lock(mutex_);
    if (pasting_) {
      for (const std::string& p : pasted_) {
        if (p == content) return Capture::Echo;
      }
      ids_.clear();
      pasting_ = false;
      pasted_.clear();
    }
    ids_.push_back(id);
    return Capture::Noted;
  }

  // The hotkey was pressed: takes the oldest id, none when the queue is empty.
  std::optional<int64_t> take_next() {
    std::lock_guard lock(mutex_);
    pasting_ = true;
    if (ids_.empty()) return std::nullopt;
    const int64_t id = ids_.front();
    ids_.pop_front();
    return id;
  }

  // Remembers what is about to go on the clipboard, before it is written, so that the monitor
  // always finds the marker when it records it.
  void mark_pasted(std::string content) {
    std::lock_guard lock(mutex_);
    for (const std::string& p : pasted_) {
      if (p == content) return;
    }
    pasted_.push_back(std::move(content));
  }

  std::vector<int64_t> ids() const {
    std::lock_guard lock(mutex_);
    return {ids_.begin(), ids_.end()};
  }

  // Replaces the queue. A non-empty list starts collecting afresh; an empty one only empties
  // the queue and leaves the pasting state alone.
  void replace(const std::vector<int64_t>& ids) {
    std::lock_guard lock(mutex_);
    ids_.assign(ids.begin(), ids.end());
    if (!ids.empty()) {
      pasting_ = false;
      pasted_.clear();
    }
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return ids_.size();
  }
  bool pasting() const {
    std::lock_guard lock(mutex_);
    return pasting_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<int64_t> ids_;
  std::vector<std::string> pasted_;  // the echo markers of this pasting run
  bool pasting_ = false;
};

}  // namespace nubo
