// Image files and clipboard pictures (PNG, JPEG, GIF, BMP, WebP): a decoded image respects the
// budget and its size, and survives a PNG round trip pixel for pixel.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/image_codec.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = nubo::decode_image(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!image) {
    FUZZ_CHECK(!image.error().empty());
    return 0;
  }
  const nubo::RgbaImage& img = image.value();
  const uint64_t pixels = uint64_t{img.width} * img.height;
  FUZZ_CHECK(pixels > 0 && pixels <= nubo::kMaxImagePixels);
  FUZZ_CHECK(img.rgba.size() == pixels * 4);
  // The round trip of a huge picture costs seconds and tells no more than a small one.
  if (pixels > (4u << 20)) return 0;
  auto png = nubo::encode_png(img);
  FUZZ_CHECK(png.ok());
  auto back = nubo::decode_image(png.value());
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(back.value().width == img.width && back.value().height == img.height);
  FUZZ_CHECK(back.value().rgba == img.rgba);
  return 0;
}
