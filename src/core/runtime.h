#pragma once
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nubo
