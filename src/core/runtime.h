#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace nubo {

// The asynchronous runtime: one io_context run by a small pool of workers, and a serial lane
// on it where synchronous commands run one at a time in arrival order.
class Runtime {
 public:
  explicit Runtime(int workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context();
  void post(std::function<void()> task);
  void post_serial(std::function<void()> task);
  void stop();
  // Waits until the tasks posted before the call have run, those of the serial lane first, so
  // that replies they queued have gone out. False when `limit` passed first (a task that
  // blocks on something else must not hold up the end of the program).
  bool settle(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nubo
