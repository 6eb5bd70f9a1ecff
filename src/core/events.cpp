#include "core/events.h"

#include <vector>

namespace nubo {

int EventHub::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventHub::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventHub::emit(std::string_view name, const Json& payload) {
  std::shared_ptr<const std::string> frame;
  try {
    Json j = Json::object();
    j["event"] = name;
    j["payload"] = payload;
    frame = std::make_shared<const std::string>(j.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const Json::exception&) {
    return;
  }
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) targets.push_back(l);
  }
  // Delivered outside the lock so that a listener may unsubscribe.
  for (auto& l : targets) l(frame);
}

}  // namespace nubo
