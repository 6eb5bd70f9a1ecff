#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/guarded.h"

namespace nubo::transfer {

// Spreads texts to every open page. Each receiver has room for kCapacity texts it has not sent
// yet; one that falls further behind is dropped by its owner (it reconnects and reloads).
class BroadcastChannel {
 public:
  static constexpr size_t kCapacity = 128;
  // Called under the channel's lock: it must only queue the text, never call back into the
  // channel.
  using Receiver = std::function<void(std::shared_ptr<const std::string> text)>;

  int subscribe(Receiver receiver);
  void unsubscribe(int id);
  // Hands the text to every receiver; without receivers it goes nowhere (not an error).
  void send(std::string text);

 private:
  std::mutex mutex_;
  int next_id_ = 1;
  std::map<int, Receiver> receivers_;
};

// The sender side of the channel of the current (or last) server run; none before the first.
using WsBroadcaster = Guarded<std::shared_ptr<BroadcastChannel>>;

}  // namespace nubo::transfer
