#include "paste_queue/paste_presses.h"

#include <vector>

#include "core/app_state.h"
#include "platform/system.h"

namespace nubo {

void SystemPasteOutput::write_text(const std::string& text) {
  // A failure is not reported: the paste repeats the old content.
  wrote_ = app_.clipboard && app_.clipboard->write_text(text).ok();
}

void SystemPasteOutput::send_keys(std::span<const KeyStroke> keys) {
  if (!app_.key_injector) return;
  // Other clipboard readers fetch right after a write; only fetches after the keys are the
  // target's.
  if (wrote_) fetches_before_keys_ = app_.clipboard->fetches();
  // V may still be held from the hotkey on the same virtual keyboard (a remote desktop, an
  // automation tool): the server would take our V press for a repeat and drop it. Letting go
  // of it first costs nothing when it is not held.
  std::vector<platform::KeyEvent> events = {{platform::Key::V, false}};
  for (const KeyStroke& k : keys) {
    const platform::Key key = k.key == PasteKey::Alt       ? platform::Key::Alt
                              : k.key == PasteKey::Control ? platform::Key::Control
                                                           : platform::Key::V;
    events.push_back({key, k.down});
  }
  (void)app_.key_injector->send(events);  // silent, as a lost keystroke is on any desktop
}

void SystemPasteOutput::wait_until_taken() {
  // A target that does not take text (or reads it another way) only costs this bound.
  if (wrote_ && app_.key_injector) {
    (void)app_.clipboard->wait_for_fetch(fetches_before_keys_, kPasteTakeLimit);
  }
  wrote_ = false;
}

PastePresses::PastePresses(AppState& app, std::unique_ptr<PasteOutput> out)
    : app_(app), out_(out ? std::move(out) : std::make_unique<SystemPasteOutput>(app)) {}

PastePresses::~PastePresses() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PastePresses::press() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || waiting_ >= kMaxWaiting) return;
    ++waiting_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void PastePresses::run() {
  platform::name_this_thread("paste-next");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || waiting_ > 0; });
    if (stopping_) return;
    --waiting_;
    lock.unlock();
    paste_next(app_, *out_);
    lock.lock();
  }
}

}  // namespace nubo
