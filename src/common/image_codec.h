#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/rgba_image.h"

namespace nubo {

// The most pixels a decoded image may have (512 MiB as RGBA; a 108-megapixel photo fits). A
// header may claim any size, so the claim is checked against this and against the data the
// file actually holds before any pixel memory is taken.
inline constexpr uint64_t kMaxImagePixels = uint64_t{128} << 20;

// Detects the format from the data: PNG, JPEG, GIF (first frame), BMP or WebP. Every image is
// converted to 8-bit RGBA. Refused: images over the pixel budget, with a side of 0, truncated,
// or claiming more pixels than their data can hold.
Result<RgbaImage> decode_image(std::string_view bytes);

// The pixels of a PNG that is sound as it stands, so its bytes can be kept instead of encoding
// the pixels again: every checksum right, the data ending with the end chunk, and the checks
// of decode_image passed. An error for anything else (including other formats).
Result<RgbaImage> decode_clean_png(std::string_view bytes);

// A PNG of the pixels, written for speed (low zlib level, no filter search). Fails on an empty
// image or a buffer shorter than width x height x 4 bytes.
Result<std::string> encode_png(const RgbaImage& image);

}  // namespace nubo
