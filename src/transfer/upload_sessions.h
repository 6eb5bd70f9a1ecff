#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/guarded.h"

namespace nubo::transfer {

// One chunked upload: its temporary file and how far it got. Its own mutex keeps two requests
// for the same upload (a retry racing the original) from writing at once.
struct UploadSession {
  std::mutex mutex;
  std::filesystem::path temp_path;
  uint64_t next_index = 0;  // the chunk expected next
  uint64_t bytes = 0;       // bytes in the temporary file
  bool finished = false;    // renamed into place; repeated last chunks are acknowledged
  std::chrono::steady_clock::time_point touched = std::chrono::steady_clock::now();
};

struct UploadTable {
  std::map<std::string, std::shared_ptr<UploadSession>> sessions;
  // When abandoned uploads were last looked for.
  std::chrono::steady_clock::time_point last_sweep{};
};
using UploadSessions = Guarded<UploadTable>;

}  // namespace nubo::transfer
