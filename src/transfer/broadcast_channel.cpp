#include "transfer/broadcast_channel.h"

namespace nubo::transfer {

int BroadcastChannel::subscribe(Receiver receiver) {
  std::lock_guard lock(mutex_);
  const int id = next_id_++;
  receivers_.emplace(id, std::move(receiver));
  return id;
}

void BroadcastChannel::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  receivers_.erase(id);
}

void BroadcastChannel::send(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  // Under the lock, so that every receiver gets the texts in one order.
  std::lock_guard lock(mutex_);
  for (auto& [id, r] : receivers_) r(shared);
}

}  // namespace nubo::transfer
