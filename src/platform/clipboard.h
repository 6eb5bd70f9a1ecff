#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/rgba_image.h"

namespace nubo::platform {

// Which copy a read saw: the owner's window, the time it took the clipboard, and how many owner
// changes the reader had seen by then. Two reads with equal marks read the same copy.
struct ClipboardMark {
  uint64_t owner = 0;
  uint64_t since = 0;
  uint64_t changes = 0;
  bool operator==(const ClipboardMark&) const = default;
};

// A copied picture as its owner offered it, still encoded (PNG, JPEG, BMP, ...).
struct EncodedImage {
  std::string mime_type;
  std::string bytes;
};

// What capture looks at in one copy, read in one go. Nothing is decoded, so taking it stays
// quick even for a large picture.
struct ClipboardSnapshot {
  ClipboardMark mark;
  bool concealed = false;
  // The copied files; when there are some, the picture and the text are not read.
  std::optional<std::vector<std::string>> files;
  std::optional<EncodedImage> image;
  // The copied text (maybe empty); none when there is no text.
  std::optional<std::string> text;
};

// The system clipboard. Every operation may be called from any thread; each one finishes its
// exchange with the system before it returns and holds nothing across calls.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // A counter that moves whenever any program (this one included) changes the clipboard.
  virtual uint32_t sequence() = 0;
  // Called (on a thread of the backend) after every move of the counter, so a watcher needs
  // no timer. Replaces any earlier callback; an empty function removes it.
  virtual void on_change(std::function<void()> callback) = 0;

  // The copied files as paths, in clipboard order; none when the clipboard holds no file list
  // or only entries that are not local paths in valid UTF-8.
  virtual std::optional<std::vector<std::string>> read_file_list() = 0;
  // The copied picture as 8-bit RGBA; none when there is none or it cannot be decoded.
  virtual std::optional<RgbaImage> read_image() = 0;
  // The copied text as UTF-8, cut at the first NUL; an error when there is no text.
  virtual Result<std::string> read_text() = 0;
  // True when the program that copied asked for the content to stay out of histories (for
  // example a password manager).
  virtual bool read_concealed() = 0;
  // Everything above, and which copy it came from. A read that overlapped a change of owner
  // is taken again; none when the clipboard kept changing or could not be read at all.
  virtual std::optional<ClipboardSnapshot> read_snapshot() = 0;

  // Each writer replaces the whole clipboard.
  virtual Status write_text(std::string_view text) = 0;
  // Reading back what was written gives the same width, height and pixel bytes.
  virtual Status write_image(const RgbaImage& image) = 0;
  virtual Status write_file_list(const std::vector<std::string>& paths) = 0;

  // How many times other programs have received the whole of some data (not just the list of
  // formats) that this program put on the clipboard.
  virtual uint64_t fetches() { return 0; }
  // Waits until fetches() exceeds `seen` or `limit` passes; false on timeout.
  virtual bool wait_for_fetch(uint64_t seen, std::chrono::milliseconds limit) {
    (void)seen;
    (void)limit;
    return false;
  }
};

// The backend of this system, on its own connection to the display; an error when there is
// no display.
Result<std::shared_ptr<Clipboard>> open_system_clipboard();

// Called once, on a thread of its own, when the display behind the clipboard, the foreground
// application and key injection is lost (its server ended). Those services then find nothing
// and fail, without ending the process. Replaces any earlier handler; an empty function only
// removes it.
void on_display_lost(std::function<void()> handler);

}  // namespace nubo::platform
