/*
 * Runs posted tasks on a pool of threads that share one io_context, with a strand on the same pool
 * as the serial lane. The work guard keeps the workers' run() calls alive while the queue is empty
 * until stop() releases it. settle() lets a caller wait until earlier work has drained, up to a
 * deadline.
 */
#include <utility>
// Boost 1.74 needs <utility> before Asio under C++20.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "platform/system.h"

namespace nubo {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::strand<asio::io_context::executor_type> serial{io.get_executor()};
  std::vector<std::thread> threads;
};

Runtime::Runtime(int workers) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < workers; ++i) {
    impl_->threads.emplace_back([this] {
      platform::name_this_thread("nubo-runtime");
      impl_->io.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  // Dropping the guard and stopping the context makes every run() return, so the joins below
  // finish. The clear makes a second call, such as the destructor's after an explicit stop, do
  // nothing.
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

bool Runtime::settle(std::chrono::milliseconds limit) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool serial_passed = false;
    size_t arrived = 0;
  };
  // Shared so that posted tasks can still reach the gate after a timed-out call has returned.
  auto gate = std::make_shared<Gate>();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  post_serial([gate] {
    std::lock_guard lock(gate->mutex);
    gate->serial_passed = true;
    gate->cv.notify_all();
  });
  {
    std::unique_lock lock(gate->mutex);
    // With zero workers nothing runs, so this returns false at the deadline.
    if (!gate->cv.wait_until(lock, deadline, [&] { return gate->serial_passed; })) return false;
  }
  // One task per worker, each holding its worker until all have arrived: then every worker has
  // finished what it took from the queue before them.
  const size_t workers = impl_->threads.size();
  for (size_t i = 0; i < workers; ++i) {
    post([gate, workers, deadline] {
      std::unique_lock lock(gate->mutex);
      ++gate->arrived;
      gate->cv.notify_all();
      // The wait is bounded by the same deadline, so a timeout also frees the workers held here.
      gate->cv.wait_until(lock, deadline, [&] { return gate->arrived >= workers; });
    });
  }
  std::unique_lock lock(gate->mutex);
  return gate->cv.wait_until(lock, deadline, [&] { return gate->arrived >= workers; });
}

asio::io_context& Runtime::context() { return impl_->io; }

void Runtime::post(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void Runtime::post_serial(std::function<void()> task) {
  asio::post(impl_->serial, std::move(task));
}

}  // namespace nubo
