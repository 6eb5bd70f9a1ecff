#pragma once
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

  // Each writer replaces the whole clipboard.
  virtual Status write_text(std::string_view text) = 0;
  // Reading back what was written gives the same width, height and pixel bytes.
  virtual Status write_image(const RgbaImage& image) = 0;
  virtual Status write_file_list(const std::vector<std::string>& paths) = 0;
};

// The backend of this system, on its own connection to the display; an error when there is
// no display.
Result<std::shared_ptr<Clipboard>> open_system_clipboard();

}  // namespace nubo::platform
