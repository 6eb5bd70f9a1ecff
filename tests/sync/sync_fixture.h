#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "core/app_state.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// Generous: only a test that went wrong waits this long.
constexpr std::chrono::seconds kPatience(30);

// Polls `condition` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every event the core emits, in order, with a way to wait for one.
class EventRecorder {
 public:
  explicit EventRecorder(EventHub& hub) : hub_(hub) {
    id_ = hub_.subscribe([this](std::shared_ptr<const std::string> frame) {
      Json j = Json::parse(*frame);
      std::lock_guard lock(mutex_);
      events_.emplace_back(j["event"].get<std::string>(), j["payload"]);
      changed_.notify_all();
    });
  }
  ~EventRecorder() { hub_.unsubscribe(id_); }

  int count(const std::string& name, const Json& payload) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [e, p] : events_) n += e == name && p == payload;
    return n;
  }
  // Waits until the event has been emitted `times` times in all.
  bool wait_for(const std::string& name, const Json& payload, int times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      int n = 0;
      for (const auto& [e, p] : events_) n += e == name && p == payload;
      return n >= times;
    });
  }
  // Payloads of one event name, in order.
  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [e, p] : events_) {
      if (e == name) out.push_back(p);
    }
    return out;
  }

 private:
  EventHub& hub_;
  int id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Sends this process's standard output and error to files for the scope, readable while it
// lasts, so a test can wait for a log line.
class OutputCapture {
 public:
  OutputCapture() : out_(dir_ / "out"), err_(dir_ / "err") {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    redirect(out_, 1);
    redirect(err_, 2);
  }
  // Hands what was captured (test failures included) on to the real outputs.
  ~OutputCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    const std::string o = out(), e = err();
    std::fwrite(o.data(), 1, o.size(), stdout);
    std::fwrite(e.data(), 1, e.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  bool wait_out(const std::string& text) const {
    return eventually([&] { return out().find(text) != std::string::npos; });
  }
  bool wait_err(const std::string& text) const {
    return eventually([&] { return err().find(text) != std::string::npos; });
  }

 private:
  static void redirect(const std::filesystem::path& file, int fd) {
    const int f = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(f, fd);
    close(f);
  }

  TempDir dir_;
  std::filesystem::path out_, err_;
  int saved_out_ = -1, saved_err_ = -1;
};

// Occurrences of `part` in `text`.
inline int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace nubo::testing
