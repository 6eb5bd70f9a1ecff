#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"

namespace nubo {

// Fans each event out to every connected page. Fire-and-forget: a listener that fails or is
// gone simply misses it, and nothing is queued for pages that are not listening.
class EventHub {
 public:
  // Receives the event already serialised as {"event":NAME,"payload":VALUE}, shared by all.
  using Listener = std::function<void(std::shared_ptr<const std::string> frame)>;

  int subscribe(Listener listener);
  void unsubscribe(int id);
  void emit(std::string_view name, const Json& payload);

 private:
  std::mutex mutex_;
  int next_id_ = 1;
  std::map<int, Listener> listeners_;
};

}  // namespace nubo
