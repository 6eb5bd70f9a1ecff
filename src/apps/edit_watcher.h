#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_watch.h"

namespace nubo {

struct AppState;

// The preview of an edited entry: "[New Image]" for image data URLs, else the text with line
// feeds as spaces, cut to 100 characters followed by "..." when longer.
std::string edit_preview(const std::string& content);

// Watches the temporary copies of opened entries and writes every saved edit back into its
// entry, for an hour after the open or until the copy is deleted. One thread serves every watch
// and sleeps until a copy changes.
class EditWatcher {
 public:
  // How long an open is watched, and how long a copy may be missing (an editor that moves the
  // file away while it saves) before the watch ends.
  static constexpr std::chrono::seconds kLifetime{3599};
  static constexpr std::chrono::seconds kGrace{2};

  EditWatcher(AppState& app, std::filesystem::path folder);
  ~EditWatcher();
  EditWatcher(const EditWatcher&) = delete;
  EditWatcher& operator=(const EditWatcher&) = delete;

  // Starts watching `file`, a copy of entry `id`, last modified at `written` (none: unknown),
  // so that an edit made before this call is seen too. An image copy comes back as a PNG data URL.
  void watch(const std::filesystem::path& file, bool image, int64_t id,
             std::optional<std::filesystem::file_time_type> written);
  // How many copies are watched now.
  size_t active();

 private:
  using Clock = std::chrono::steady_clock;
  struct Watch {
    std::filesystem::path file;
    bool image = false;
    int64_t id = 0;
    std::optional<std::filesystem::file_time_type> noted;
    Clock::time_point started;
    std::optional<Clock::time_point> missing_since;
  };

  void run();
  // Looks at one copy; false when its watch has ended.
  bool look(Watch& w, Clock::time_point now);
  void apply_edit(const Watch& w, const std::string& content);
  std::chrono::milliseconds next_wait(Clock::time_point now);

  AppState& app_;
  const std::filesystem::path folder_;
  std::unique_ptr<platform::FolderWatch> folder_watch_;  // none: look every kGrace instead
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Watch> watches_;
  bool stopping_ = false;
  std::thread thread_;
};

// The watcher of this program, made for the folder of opened copies at the first call.
std::shared_ptr<EditWatcher> edit_watcher(AppState& app, const std::filesystem::path& folder);

}  // namespace nubo
