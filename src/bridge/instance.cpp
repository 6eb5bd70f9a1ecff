#include "bridge/instance.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge/access.h"
#include "bridge/client.h"
#include "common/text.h"
#include "platform/system.h"

namespace nubo {
namespace fs = std::filesystem;

namespace {

constexpr char kLockFile[] = "instance.lock";
constexpr char kUrlFile[] = "ui-url";

struct Running {
  bool locked = false;
  std::optional<std::string> url;
};

std::optional<std::string> read_page_url(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string url = trim(ss.str());
  if (!bridge::parse_page_url(url)) return std::nullopt;
  return url;
}

Running look_for_instance() {
  Running r;
  auto dir = platform::private_runtime_dir();
  if (!dir) return r;
  r.locked = platform::is_file_locked(dir.value() / kLockFile);
  if (!r.locked) return r;
  r.url = read_page_url(dir.value() / kUrlFile);
  return r;
}

}  // namespace

Result<std::optional<InstanceLock>> InstanceLock::acquire() {
  auto dir = platform::private_runtime_dir();
  if (!dir) return Error{"Cannot use the runtime folder: " + dir.error()};
  auto lock = platform::FileLock::try_acquire(dir.value() / kLockFile);
  if (!lock) return Error{lock.error()};
  if (!lock.value()) return std::optional<InstanceLock>{};
  // An address left by a run that ended must not be handed out until ours replaces it.
  std::optional<std::string> previous = read_page_url(dir.value() / kUrlFile);
  std::error_code ignored;
  fs::remove(dir.value() / kUrlFile, ignored);
  return std::optional<InstanceLock>{
      InstanceLock(std::move(*lock.value()), dir.value(), std::move(previous))};
}

Status InstanceLock::publish_ui_url(const std::string& url) {
  // The address lasts as long as this run, and the runtime folder not past the session: no
  // wait for the disk (tens of milliseconds on the way to ready).
  return platform::write_private_file(dir_ / kUrlFile, url + "\n", /*durable=*/false);
}

std::optional<std::string> running_instance_url() { return look_for_instance().url; }

bool activate_running_instance() {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(10);
  for (;;) {
    Running r = look_for_instance();
    if (!r.locked) return false;
    if (r.url) {
      auto address = bridge::parse_page_url(*r.url);
      auto reply = bridge::http_request(address->port, "POST", "/activate?token=" + address->token);
      return reply && reply.value().status == 204;
    }
    // The other instance holds the lock but is still starting.
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace nubo
