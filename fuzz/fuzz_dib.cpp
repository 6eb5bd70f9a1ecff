// Clipboard bitmaps (CF_DIB / CF_DIBV5): a converted image is never empty, stays within the
// pixel budget and has exactly width x height x 4 bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/windows_formats.h"
#include "common/image_codec.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = nubo::dib_to_rgba(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!image) return 0;
  const uint64_t pixels = uint64_t{image->width} * image->height;
  FUZZ_CHECK(pixels > 0 && pixels <= nubo::kMaxImagePixels);
  FUZZ_CHECK(image->rgba.size() == pixels * 4);
  // Pixels come from the block: a header and at least one byte per pixel must be there.
  FUZZ_CHECK(size >= 40 + pixels * 3);
  return 0;
}
