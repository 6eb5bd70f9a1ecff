#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace nubo::desktop {

// When the pop-up hides after losing the focus. A blur right after showing may be the focus
// hand-over itself: it is looked at only once the grace is over, when the focus should be
// ours. A later one is checked again after a short delay, because focus often bounces back
// (a menu, a dialog of the page), and only then hides the window.
class BlurRule {
 public:
  static constexpr std::chrono::milliseconds kShowGrace{500};
  static constexpr std::chrono::milliseconds kRecheckDelay{150};

  enum class Reaction { Ignore, RecheckLater, RecheckAfterGrace };
  enum class Outcome { Stay, LogIgnored, Hide, LookAgainLater };

  // toggle_main_window showed the window.
  void shown(uint64_t now_ms) { last_show_ms_.store(now_ms); }
  uint64_t last_show_ms() const { return last_show_ms_.load(); }

  // The page sets this while its settings view is open.
  void set_ignore(bool ignore) { ignore_.store(ignore); }
  bool ignoring() const { return ignore_.load(); }

  // The window lost the focus at `now_ms`.
  Reaction on_focus_lost(bool pinned, uint64_t now_ms) const;
  // When to look again after `reaction`: kRecheckDelay, after the grace when it is not over.
  std::chrono::milliseconds recheck_delay(Reaction reaction, uint64_t now_ms) const;

  // kRecheckDelay later: `focused` is whether the window has the focus again (absent when
  // that cannot be told). While the user is `interacting` with the window (moving it, a menu
  // of ours open) the focus is only lent: look again after another delay.
  Outcome after_delay(std::optional<bool> focused, bool pinned, bool interacting = false) const;

 private:
  std::atomic<uint64_t> last_show_ms_{0};
  std::atomic<bool> ignore_{false};
};

}  // namespace nubo::desktop
