#pragma once
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/rgba_image.h"

namespace nubo {

// Detects the format from the data: PNG, JPEG, GIF (first frame), BMP or WebP. Every image is
// converted to 8-bit RGBA.
Result<RgbaImage> decode_image(std::string_view bytes);

// A PNG of the pixels, written for speed (low zlib level, no filter search). Fails on an empty
// image or a buffer shorter than width x height x 4 bytes.
Result<std::string> encode_png(const RgbaImage& image);

}  // namespace nubo
