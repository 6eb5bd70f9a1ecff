#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace nubo {

// What the cloud sync task shares with its commands.
class SyncState {
 public:
  // Set when a connection cycle starts with sync on; cleared when the task finds sync off or
  // by restart_mqtt_client. It says sync is on, not that a connection is up.
  std::atomic<bool> enabled_flag{false};

  // The task installs how it is woken; wake() makes it look at its settings at once instead
  // of at its next regular look.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }
  void wake() {
    std::function<void()> waker;
    {
      std::lock_guard lock(mutex_);
      waker = waker_;
    }
    if (waker) waker();
  }

 private:
  std::mutex mutex_;
  std::function<void()> waker_;
};

}  // namespace nubo
