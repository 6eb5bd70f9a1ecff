#pragma once
#include <cstdint>
#include <string>

namespace nubo {

struct AppState;
class Runtime;

namespace platform {
class Clipboard;
}

// Watches the clipboard's change counter and turns each change into entries: files first,
// then a picture, then text, skipping the program's own writes (the self-write fingerprint).
// Not thread-safe: one task drives it.
class ClipboardMonitor {
 public:
  ClipboardMonitor(AppState& app, platform::Clipboard& clipboard)
      : app_(app), clipboard_(clipboard) {}

  // Takes in what the clipboard holds now, so that it is never recorded.
  void take_baseline();
  // Looks at the counter once and runs a capture pass when it moved. True when a pass ran.
  bool poll();

 private:
  enum class FileStage { NoList, Handled, Echo };
  void capture_pass();
  FileStage file_stage(bool& captured);
  void image_stage(bool& captured);
  void text_stage(bool captured);
  bool is_echo(uint64_t fingerprint) const;

  AppState& app_;
  platform::Clipboard& clipboard_;
  uint32_t last_sequence_ = 0;
  std::string last_content_;
  // Identity of the bitmap seen last (a hash of all its pixels); 0: none. The self-write
  // fingerprint looks at three bytes only, which two screenshots of one screen often share.
  uint64_t last_image_identity_ = 0;
};

// Opens the display's clipboard, foreground-application and key-injection services into the
// shared state and starts the monitor as a task on the runtime; returns at once. Without a
// display they stay off and a warning is printed.
void start_clipboard_services(AppState& app, Runtime& runtime);

}  // namespace nubo
