#include <gtest/gtest.h>

#include "desktop/blur_rule.h"
#include "desktop/trigger_debounce.h"

namespace nubo::desktop {
namespace {

using Reaction = BlurRule::Reaction;
using Outcome = BlurRule::Outcome;

TEST(BlurRule, FocusLostReaction) {
  struct Case {
    const char* what;
    uint64_t shown_at;
    uint64_t lost_at;
    bool pinned;
    bool ignore;
    Reaction expected;
  };
  const Case cases[] = {
      {"300 ms after showing: maybe the hand-over itself", 10'000, 10'300, false, false,
       Reaction::RecheckAfterGrace},
      {"700 ms after showing", 10'000, 10'700, false, false, Reaction::RecheckLater},
      {"exactly 500 ms", 10'000, 10'500, false, false, Reaction::RecheckLater},
      {"499 ms", 10'000, 10'499, false, false, Reaction::RecheckAfterGrace},
      {"clock went back: counts as 0", 10'000, 9'000, false, false,
       Reaction::RecheckAfterGrace},
      {"pinned within the grace", 10'000, 10'300, true, false, Reaction::Ignore},
      {"never shown by the hotkey", 0, 5, false, false, Reaction::RecheckLater},
      {"pinned", 10'000, 20'000, true, false, Reaction::Ignore},
      {"settings view open", 10'000, 20'000, false, true, Reaction::Ignore},
  };
  for (const Case& c : cases) {
    BlurRule rule;
    if (c.shown_at) rule.shown(c.shown_at);
    rule.set_ignore(c.ignore);
    EXPECT_EQ(rule.on_focus_lost(c.pinned, c.lost_at), c.expected) << c.what;
  }
}

// A blur within the grace is not dropped: the second look comes once the grace is over, so a
// user who went elsewhere right after the show still sees the window go.
TEST(BlurRule, SecondLookOfABlurWithinTheGraceComesAfterIt) {
  using std::chrono::milliseconds;
  BlurRule rule;
  rule.shown(10'000);
  EXPECT_EQ(rule.recheck_delay(Reaction::RecheckAfterGrace, 10'300), milliseconds(200 + 150));
  EXPECT_EQ(rule.recheck_delay(Reaction::RecheckAfterGrace, 9'000), milliseconds(500 + 150));
  EXPECT_EQ(rule.recheck_delay(Reaction::RecheckLater, 10'700), BlurRule::kRecheckDelay);
}

TEST(BlurRule, SecondLookAfterTheDelay) {
  BlurRule rule;
  EXPECT_EQ(rule.after_delay(true, false), Outcome::Stay);          // focus came back
  EXPECT_EQ(rule.after_delay(std::nullopt, false), Outcome::Stay);  // cannot tell
  EXPECT_EQ(rule.after_delay(false, false), Outcome::Hide);
  EXPECT_EQ(rule.after_delay(false, true), Outcome::LogIgnored);  // pinned meanwhile
  // A move or resize by the window manager, or a menu of ours, holds the focus for a while.
  EXPECT_EQ(rule.after_delay(false, false, true), Outcome::LookAgainLater);
  EXPECT_EQ(rule.after_delay(true, false, true), Outcome::Stay);
  EXPECT_EQ(rule.after_delay(false, true, true), Outcome::LogIgnored);
  rule.set_ignore(true);
  EXPECT_EQ(rule.after_delay(false, false), Outcome::LogIgnored);
}

TEST(TriggerDebounce, PressesCloserThan200MsToggleOnce) {
  TriggerDebounce d;
  const uint64_t t0 = 1'700'000'000'000;
  EXPECT_TRUE(d.accept(t0));
  EXPECT_FALSE(d.accept(t0 + 150));
  EXPECT_FALSE(d.accept(t0 + 200));  // needs more than 200 ms
  EXPECT_TRUE(d.accept(t0 + 250));   // measured from the last accepted one
  EXPECT_EQ(d.last(), t0 + 250);
  // Looking does not consume.
  EXPECT_TRUE(d.elapsed(t0 + 500));
  EXPECT_EQ(d.last(), t0 + 250);
  // A clock that went backwards lets the trigger through rather than blocking it for good.
  EXPECT_TRUE(d.accept(t0));
}

}  // namespace
}  // namespace nubo::desktop
