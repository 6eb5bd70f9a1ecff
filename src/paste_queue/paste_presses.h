#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "paste_queue/sequential_paste.h"

namespace nubo {

struct AppState;

// Sequential paste through the clipboard and key injection of this run.
class SystemPasteOutput final : public PasteOutput {
 public:
  explicit SystemPasteOutput(AppState& app) : app_(app) {}
  void write_text(const std::string& text) override;
  void send_keys(std::span<const KeyStroke> keys) override;
  void wait_until_taken() override;

 private:
  AppState& app_;
  bool wrote_ = false;
  uint64_t fetches_before_keys_ = 0;
};

// How long a paste waits for the target to take the text before the next press may go on.
inline constexpr std::chrono::milliseconds kPasteTakeLimit{1000};

// Runs the presses of the sequential-paste hotkey one at a time and in the order they came, on
// a thread of its own (a press waits for the clipboard; the caller must not). Presses that
// overlapped each wrote the clipboard before the previous one was pasted.
class PastePresses {
 public:
  // `out` null: the system's clipboard and keyboard.
  explicit PastePresses(AppState& app, std::unique_ptr<PasteOutput> out = nullptr);
  // Lets the press under way finish; presses still waiting are dropped.
  ~PastePresses();
  PastePresses(const PastePresses&) = delete;
  PastePresses& operator=(const PastePresses&) = delete;

  // Any thread; returns at once. A key held down repeats faster than pastes complete: beyond
  // kMaxWaiting presses waiting, more are ignored.
  void press();
  static constexpr int kMaxWaiting = 32;

 private:
  void run();

  AppState& app_;
  std::unique_ptr<PasteOutput> out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int waiting_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // started by the first press
};

}  // namespace nubo
