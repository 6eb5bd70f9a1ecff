/*
 * Builds PNG data URLs. An image file is read whole, decoded by the shared codec and encoded
 * again; pixels are encoded to PNG; PNG bytes that are already encoded only get the prefix and
 * their Base64 text.
 */
#include "clipboard/data_urls.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/base64.h"
#include "common/image_codec.h"

namespace nubo {
namespace {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory is refused here with its own message, before any attempt to open it.
  if (std::filesystem::is_directory(path, ec)) return Error{"is a directory: " + path.string()};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a stream error refuses the data; reaching the end of the file is the normal way this read
  // stops.
  if (in.bad()) return Error{"cannot read " + path.string()};
  return bytes;
}

}  // namespace

Result<std::string> pixels_to_data_url(const RgbaImage& image) {
  auto png = encode_png(image);
  if (!png) return Error{png.error()};
  return png_to_data_url(png.value());
}

std::string png_to_data_url(std::string_view png) {
  return std::string(kPngDataUrlPrefix) + base64_encode(png);
}

Result<std::string> image_file_to_data_url(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return Error{bytes.error()};
  auto image = decode_image(bytes.value());
  if (!image) return Error{image.error()};
  return pixels_to_data_url(image.value());
}

}  // namespace nubo
