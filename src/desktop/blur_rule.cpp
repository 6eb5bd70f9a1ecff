/*
 * Decides how the pop-up reacts to losing focus. on_focus_lost picks a reaction, recheck_delay
 * turns it into a wait, and after_delay decides the outcome once that wait has passed.
 */
#include "desktop/blur_rule.h"

namespace nubo::desktop {

BlurRule::Reaction BlurRule::on_focus_lost(bool pinned, uint64_t now_ms) const {
  if (ignoring() || pinned) return Reaction::Ignore;
  const uint64_t shown_at = last_show_ms();
  // Zero means the window was never shown, so there is no grace to wait out.
  if (shown_at != 0) {
    const uint64_t since = now_ms > shown_at ? now_ms - shown_at : 0;
    // Ignoring it for good would leave the window up while the user works elsewhere: no
    // other blur comes.
    if (since < static_cast<uint64_t>(kShowGrace.count())) return Reaction::RecheckAfterGrace;
  }
  return Reaction::RecheckLater;
}

std::chrono::milliseconds BlurRule::recheck_delay(Reaction reaction, uint64_t now_ms) const {
  if (reaction != Reaction::RecheckAfterGrace) return kRecheckDelay;
  const uint64_t shown_at = last_show_ms();
  const uint64_t since = now_ms > shown_at ? now_ms - shown_at : 0;
  const uint64_t grace = static_cast<uint64_t>(kShowGrace.count());
  // Shown at 1000 ms and blurred at 1200 ms: 300 ms of grace remain, so the recheck comes 450 ms
  // later.
  const uint64_t left = since < grace ? grace - since : 0;
  return std::chrono::milliseconds(left) + kRecheckDelay;
}

BlurRule::Outcome BlurRule::after_delay(std::optional<bool> focused, bool pinned,
                                        bool interacting) const {
  if (!focused || *focused) return Outcome::Stay;
  // Pinned and the ignore switch are read again here, since either may have changed during the
  // delay.
  if (interacting && !pinned && !ignoring()) return Outcome::LookAgainLater;
  if (pinned || ignoring()) return Outcome::LogIgnored;
  return Outcome::Hide;
}

}  // namespace nubo::desktop
