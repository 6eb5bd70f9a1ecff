#pragma once
#include <chrono>
#include <filesystem>
#include <memory>

#include "common/result.h"

namespace nubo::platform {

// Tells when files in one folder are written, created, renamed, have their times changed or are
// removed. The waiting thread then looks at the files it cares about itself.
class FolderWatch {
 public:
  // Fails when the system cannot watch the folder (then callers look at their files now and then).
  static Result<std::unique_ptr<FolderWatch>> open(const std::filesystem::path& folder);
  virtual ~FolderWatch() = default;

  // Returns when something in the folder changed, wake() was called or `timeout` passed;
  // true in the first case.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Ends a wait() on another thread, or the next one when none is in progress.
  virtual void wake() = 0;
};

}  // namespace nubo::platform
