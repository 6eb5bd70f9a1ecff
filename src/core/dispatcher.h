#pragma once
#include <functional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "core/command_table.h"

namespace nubo {

struct AppState;

// Runs checked calls: synchronous commands one at a time in arrival order, asynchronous ones
// concurrently on the runtime.
class Dispatcher {
 public:
  using Reply = std::function<void(Result<Json>)>;
  using Post = std::function<void(std::function<void()>)>;

  Dispatcher(const CommandTable& table, AppState& state, Post post_sync, Post post_async);

  // The reply runs on the thread that ran the handler (or at once for a rejected call).
  void dispatch(const std::string& name, const Json& args, Reply reply);
  // Blocks until the command finished. Never call it from a synchronous handler.
  Result<Json> call(const std::string& name, const Json& args);

  const CommandTable& table() const { return table_; }

 private:
  const CommandTable& table_;
  AppState& state_;
  Post post_sync_;
  Post post_async_;
};

}  // namespace nubo
