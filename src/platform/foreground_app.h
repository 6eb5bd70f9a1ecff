#pragma once
#include <memory>
#include <string>

#include "common/result.h"

namespace nubo::platform {

// Names the application the user is working in.
class ForegroundApp {
 public:
  virtual ~ForegroundApp() = default;
  // The executable file name of the process that owns the active window, letter case as the
  // system reports it; "Unknown" whenever it cannot be found out. Never fails.
  virtual std::string name() = 0;
};

inline constexpr const char* kUnknownApp = "Unknown";

Result<std::shared_ptr<ForegroundApp>> open_system_foreground_app();

}  // namespace nubo::platform
