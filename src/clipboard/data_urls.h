#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/rgba_image.h"

namespace nubo {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Reads an image file (PNG, JPEG, GIF, BMP, WebP, detected from the data) and returns it
// re-encoded as a PNG data URL.
Result<std::string> image_file_to_data_url(const std::filesystem::path& path);

// The pixels as a PNG data URL.
Result<std::string> pixels_to_data_url(const RgbaImage& image);

// PNG bytes as they stand, as a data URL.
std::string png_to_data_url(std::string_view png);

}  // namespace nubo
