/*
 * Validates a call against the command table, then wraps the handler in a task and hands it to one
 * of two posting functions chosen by the command's mode; a rejected call is answered at once.
 * Deferred commands always go to the asynchronous poster and answer through a guarded one-shot
 * reply.
 */
#include "core/dispatcher.h"

#include <atomic>
#include <future>
#include <memory>

namespace nubo {

Dispatcher::Dispatcher(const CommandTable& table, AppState& state, Post post_sync,
                       Post post_async)
    : table_(table),
      state_(state),
      post_sync_(std::move(post_sync)),
      post_async_(std::move(post_async)) {}

void Dispatcher::dispatch(const std::string& name, const Json& args, Reply reply) {
  auto checked = table_.check(name, args);
  if (!checked) {
    reply(Error{checked.error()});
    return;
  }
  // Never null here, because check has already refused unknown names.
  const Command* cmd = table_.find(name);
  if (cmd->deferred) {
    post_async_([this, cmd, name, args = std::make_shared<Args>(std::move(checked).value()),
                 reply = std::move(reply)] {
      // The handler owns the reply once it returns; a fault before that is answered here.
      auto answered = std::make_shared<std::atomic<bool>>(false);
      // The shared flag lets only the first answer through, so a handler that replied and then
      // threw does not reply twice.
      DeferredReply once = [answered, reply](Result<Json> r) {
        if (!answered->exchange(true)) reply(std::move(r));
      };
      try {
        cmd->deferred(state_, *args, once);
      } catch (const std::exception& e) {
        once(Error{"Internal error in " + name + ": " + e.what()});
      }
    });
    return;
  }
  auto run = [this, cmd, name, args = std::make_shared<Args>(std::move(checked).value()),
              reply = std::move(reply)] {
    Result<Json> outcome = Error{""};
    try {
      outcome = cmd->handler(state_, *args);
    } catch (const std::exception& e) {
      // A handler fault is reported to the caller instead of ending the program.
      outcome = Error{"Internal error in " + name + ": " + e.what()};
    }
    reply(std::move(outcome));
  };
  (cmd->mode == Mode::Sync ? post_sync_ : post_async_)(std::move(run));
}

Result<Json> Dispatcher::call(const std::string& name, const Json& args) {
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto future = done->get_future();
  dispatch(name, args, [done](Result<Json> r) { done->set_value(std::move(r)); });
  // Blocks on the promise that the reply fulfils, on whichever thread ran the handler.
  return future.get();
}

}  // namespace nubo
