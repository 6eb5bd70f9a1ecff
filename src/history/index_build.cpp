#include "history/index_build.h"

#include <thread>

#include "platform/system.h"

namespace nubo {

void start_index_build(DbState& db) {
  std::thread([&db] {
    platform::name_this_thread("history-index");
    for (;;) {
      bool more = false;
      {
        auto conn = db.lock();
        more = conn->build_index_step();
      }
      if (!more) return;
      std::this_thread::yield();  // let a waiting recording or command have the lock
    }
  }).detach();
}

}  // namespace nubo
