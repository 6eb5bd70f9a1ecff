#pragma once
#include <atomic>
#include <cstdint>

namespace nubo::desktop {

// Hotkey triggers closer than 200 ms to the last accepted one are dropped, so a key that
// arrives through two paths (or bounces) toggles the window once. Times are milliseconds since
// the Unix epoch; the difference is unsigned, so a clock that went backwards lets it through.
class TriggerDebounce {
 public:
  static constexpr uint64_t kWindowMs = 200;

  // Whether more than 200 ms have passed since the last accepted trigger.
  bool elapsed(uint64_t now_ms) const { return now_ms - last_.load() > kWindowMs; }
  // Accepts the trigger when elapsed, remembering `now_ms`.
  bool accept(uint64_t now_ms) {
    if (!elapsed(now_ms)) return false;
    last_.store(now_ms);
    return true;
  }
  uint64_t last() const { return last_.load(); }

 private:
  std::atomic<uint64_t> last_{0};
};

}  // namespace nubo::desktop
