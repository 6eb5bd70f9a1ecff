// DROPFILES blocks (CF_HDROP): whatever the bytes, reading stays inside the block, and the paths
// read come back unchanged through the writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/windows_formats.h"
#include "common/utf8.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  auto paths = nubo::read_dropfiles(block);
  if (!paths) return 0;
  for (const auto& p : *paths) {
    FUZZ_CHECK(!p.empty());
    FUZZ_CHECK(p.find('\0') == std::string::npos);
    FUZZ_CHECK(nubo::is_valid_utf8(p));
  }
  auto again = nubo::read_dropfiles(nubo::write_dropfiles(*paths));
  FUZZ_CHECK(again && *again == *paths);
  return 0;
}
