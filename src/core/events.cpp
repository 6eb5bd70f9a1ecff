/*
 * Serialises each event once into a shared frame, then hands that same frame to a snapshot of the
 * listeners taken under the lock.
 */
#include "core/events.h"

#include "common/json_writer.h"

#include <vector>

namespace nubo {

int EventHub::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are never reused, so a late unsubscribe of an old id removes nothing.
  const int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventHub::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventHub::emit(std::string_view name, const Json& payload) {
  std::string text = "{\"event\":";
  append_json(text, Json(name));
  text += ",\"payload\":";
  append_json(text, payload);
  text += '}';
  auto frame = std::make_shared<const std::string>(std::move(text));
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) targets.push_back(l);
  }
  // Delivered outside the lock so that a listener may unsubscribe.
  for (auto& l : targets) l(frame);
}

}  // namespace nubo
