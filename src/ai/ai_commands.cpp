/*
 * Registers two deferred commands whose handlers read their arguments at once and hand the AI
 * exchange to a thread of its own. Each thread answers once through its DeferredReply: a returned
 * string becomes a JSON string reply, while a returned error or a thrown exception becomes an
 * error reply. If the thread cannot be started, the caller gets the error reply straight away.
 */
#include "ai/ai_commands.h"

#include <exception>
#include <thread>

#include "ai/ai_requests.h"
#include "core/command_table.h"
#include "platform/system.h"

namespace nubo {
namespace {

// Each request runs on a thread of its own for as long as its exchange lasts (at most the
// two-minute limit), so slow endpoints hold neither a runtime worker nor each other up.
template <typename Work>
void run_detached(DeferredReply reply, Work work) {
  // The std::thread constructor throws std::system_error when no thread can be started, so this
  // try reports that failure instead of losing the reply.
  try {
    std::thread([reply, work = std::move(work)]() mutable {
      platform::name_this_thread("ai-request");
      // This placeholder is always overwritten, either by the result of work() or by the catch
      // below.
      Result<std::string> r = Error{""};
      // Exceptions are caught inside the thread, because one escaping a thread's function calls
      // std::terminate.
      try {
        r = work();
      } catch (const std::exception& e) {
        r = Error{std::string("Internal error: ") + e.what()};
      }
      // Each path calls reply exactly once.
      if (r) reply(Json(std::move(r).value()));
      else reply(Error{r.error()});
    }).detach();
  } catch (const std::exception& e) {
    reply(Error{std::string("Client creation failed: ") + e.what()});
  }
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  using namespace param;
  table.add_deferred("call_ai", {i64("id"), text("content"), text("action_type")},
                     [](AppState& app, const Args& a, DeferredReply reply) {
                       // The arguments are copied out of Args before the handler returns. AppState
                       // is captured by reference, so it must stay alive until the detached thread
                       // finishes.
                       run_detached(std::move(reply), [&app, id = a.i64("id"),
                                                       content = a.text("content"),
                                                       action = a.text("action_type")] {
                         return ai::call_ai(app, id, content, action,
                                            ai::AiEndpointConfig::from_build());
                       });
                     });
  // This check needs no AppState and runs on the caller's base URL, key and model.
  table.add_deferred("check_ai_connectivity", {text("base_url"), text("api_key"), text("model")},
                     [](AppState&, const Args& a, DeferredReply reply) {
                       run_detached(std::move(reply), [base = a.text("base_url"),
                                                       key = a.text("api_key"),
                                                       model = a.text("model")] {
                         return ai::check_ai_connectivity(base, key, model,
                                                          ai::AiEndpointConfig::from_build());
                       });
                     });
}

}  // namespace nubo
