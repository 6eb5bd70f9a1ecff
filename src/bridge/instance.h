#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace nubo {

// The single running instance: a lock held for the life of the process and the page address,
// both in the user's private runtime folder. The address is a secret (it holds the token).
class InstanceLock {
 public:
  // Takes the lock; none when another instance holds it.
  static Result<std::optional<InstanceLock>> acquire();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // Publishes the page address, readable by this user only.
  Status publish_ui_url(const std::string& url);

 private:
  InstanceLock(int fd, std::filesystem::path dir) : fd_(fd), dir_(std::move(dir)) {}
  int fd_;
  std::filesystem::path dir_;
};

// The running instance's page address, when one runs.
std::optional<std::string> running_instance_url();

// Asks the running instance to show its window; false when it cannot be reached.
bool activate_running_instance();

}  // namespace nubo
