#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/file_lock.h"

namespace nubo {

// The single running instance: a lock held for the life of the process and the page address,
// both in the user's private runtime folder. The address is a secret (it holds the token).
class InstanceLock {
 public:
  // Takes the lock; none when another instance holds it.
  static Result<std::optional<InstanceLock>> acquire();

  // Publishes the page address, readable by this user only.
  Status publish_ui_url(const std::string& url);

  // The address the previous run published in this runtime folder (one per log-in session),
  // so that this run can take it over and pages left open find their core again.
  const std::optional<std::string>& previous_ui_url() const { return previous_url_; }

 private:
  InstanceLock(platform::FileLock lock, std::filesystem::path dir,
               std::optional<std::string> previous_url)
      : lock_(std::move(lock)), dir_(std::move(dir)), previous_url_(std::move(previous_url)) {}
  platform::FileLock lock_;
  std::filesystem::path dir_;
  std::optional<std::string> previous_url_;
};

// The running instance's page address, when one runs. An address left behind by a run that
// ended is never returned: the instance lock must be held.
std::optional<std::string> running_instance_url();

// Asks the running instance to show its window; false when it cannot be reached. Waits a few
// seconds for an instance that holds the lock but has not published its address yet.
bool activate_running_instance();

}  // namespace nubo
