// File lists on the X11 clipboard (text/uri-list, x-special/gnome-copied-files): what is read
// are absolute local paths in UTF-8, and writing them gives back the same list in both forms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "platform/linux/clipboard_x11_formats.h"

namespace x11 = nubo::platform::x11;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& paths : {x11::parse_uri_list(text), x11::parse_gnome_copied_files(text)}) {
    for (const auto& p : paths) {
      FUZZ_CHECK(!p.empty() && p.front() == '/');
      FUZZ_CHECK(p.find('\0') == std::string::npos);
      FUZZ_CHECK(nubo::is_valid_utf8(p));
    }
    FUZZ_CHECK(x11::parse_uri_list(x11::make_uri_list(paths)) == paths);
    FUZZ_CHECK(x11::parse_gnome_copied_files(x11::make_gnome_copied_files(paths)) == paths);
  }
  return 0;
}
