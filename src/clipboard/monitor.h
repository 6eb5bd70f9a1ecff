#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace nubo {

struct AppState;
class Runtime;

// Watches the clipboard's change counter and turns each change into entries: files first,
// then a picture, then text, skipping the program's own writes (the self-write fingerprint).
//
// A change goes through two steps. Reading takes what the clipboard holds, quickly and without
// decoding anything, so that the next copy is read on time. Processing decodes and encodes
// pictures and records the entries. Each step is driven by one caller at a time; processing
// takes the captures in the order they were read, so entries keep the copy order.
class ClipboardMonitor {
 public:
  // One change as read from the clipboard, waiting to be processed.
  struct Capture {
    std::optional<platform::ClipboardSnapshot> snapshot;  // none: could not be read
    bool baseline = false;  // taken in at start: only remembered, never recorded
    uint64_t seen_at = 0;   // Unix seconds when it was read
    // The self-write slot as it was just after the read: what copy-back wrote before then.
    uint64_t self_write_fingerprint = 0;
    uint64_t self_write_time = 0;
    // The foreground application at the read; looked at only when a picture came along.
    std::string foreground;
  };

  ClipboardMonitor(AppState& app, platform::Clipboard& clipboard)
      : app_(app), clipboard_(clipboard) {}

  // Reading. What the clipboard holds at start, so that it is never recorded.
  Capture read_baseline();
  // Reading. The change since the last read; none when the counter did not move or the copy
  // behind it was read already (its notification came late).
  std::optional<Capture> read_change();
  // Processing: records what the capture holds.
  void process(Capture capture);

  // Both steps on the calling thread.
  void take_baseline() { process(read_baseline()); }
  // True when a change was read and processed.
  bool poll();

 private:
  enum class FileStage { NoList, Handled, Echo };
  FileStage file_stage(Capture& c, bool& captured);
  void image_stage(Capture& c, bool& captured);
  void text_stage(Capture& c, bool captured);
  bool is_echo(const Capture& c, uint64_t fingerprint) const;
  void use_up_fingerprint(Capture& c);
  void remember(const Capture& c);

  AppState& app_;
  platform::Clipboard& clipboard_;
  // Reading side.
  uint32_t last_sequence_ = 0;
  platform::ClipboardMark last_mark_;
  // Processing side.
  std::string last_content_;
  // Identity of the bitmap seen last (a hash of all its pixels); 0: none. The self-write
  // fingerprint looks at three bytes only, which two screenshots of one screen often share.
  uint64_t last_image_identity_ = 0;
};

// Opens the display's clipboard, foreground-application and key-injection services into the
// shared state and starts the monitor on the runtime; returns at once. Without a display they
// stay off and a warning is printed. When the display goes away, capture stops, what was read
// is still recorded, and the program is asked to stop.
void start_clipboard_services(AppState& app, Runtime& runtime);

}  // namespace nubo
