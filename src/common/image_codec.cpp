#include "common/image_codec.h"

#include <spng.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

// stb_image is compiled here, private to this file and limited to the formats we accept, so
// that arbitrary bytes are never tried as TGA, PSD or HDR.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace nubo {
namespace {

bool is_webp(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

// width x height x 4 as a byte count, or 0 when it does not fit.
size_t rgba_size(uint64_t width, uint64_t height) {
  const uint64_t n = width * height;  // both are below 2^32, so this cannot wrap
  if (n > SIZE_MAX / 4) return 0;
  return static_cast<size_t>(n * 4);
}

Result<RgbaImage> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    return Error{"invalid WebP header"};
  }
  RgbaImage image;
  if (!features.has_animation) {
    int w = 0, h = 0;
    std::unique_ptr<uint8_t, decltype(&WebPFree)> px(WebPDecodeRGBA(data, bytes.size(), &w, &h),
                                                     &WebPFree);
    if (!px) return Error{"WebP decoding failed"};
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.rgba.assign(px.get(), px.get() + rgba_size(image.width, image.height));
    return image;
  }
  // Animated WebP: the first frame, like a GIF.
  WebPData webp_data{data, bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Error{"WebP decoder version mismatch"};
  options.color_mode = MODE_RGBA;
  std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> dec(
      WebPAnimDecoderNew(&webp_data, &options), &WebPAnimDecoderDelete);
  WebPAnimInfo info;
  if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) return Error{"invalid animated WebP"};
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
    return Error{"animated WebP decoding failed"};
  }
  image.width = info.canvas_width;
  image.height = info.canvas_height;
  image.rgba.assign(frame, frame + rgba_size(image.width, image.height));
  return image;
}

bool is_png(std::string_view b) { return b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)); }

// libspng decodes large screenshots several times faster than stb_image.
Result<RgbaImage> decode_png(std::string_view bytes) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return Error{"out of memory"};
  size_t size = 0;
  spng_ihdr ihdr{};
  int rc = spng_set_image_limits(ctx.get(), 1u << 15, 1u << 15);
  if (!rc) rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  if (!rc) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (!rc) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc) return Error{std::string("PNG decoding failed: ") + spng_strerror(rc)};
  RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.rgba.resize(size);
  rc = spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (rc) return Error{std::string("PNG decoding failed: ") + spng_strerror(rc)};
  return image;
}

Result<RgbaImage> decode_stb(std::string_view bytes) {
  if (bytes.size() > INT_MAX) return Error{"image data too large"};
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> px(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &channels, 4),
      &stbi_image_free);
  if (!px) {
    const char* reason = stbi_failure_reason();
    return Error{std::string("unsupported or damaged image: ") + (reason ? reason : "unknown")};
  }
  RgbaImage image;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.rgba.assign(px.get(), px.get() + rgba_size(image.width, image.height));
  return image;
}

}  // namespace

Result<RgbaImage> decode_image(std::string_view bytes) {
  if (bytes.empty()) return Error{"no image data"};
  if (is_webp(bytes)) return decode_webp(bytes);
  if (is_png(bytes)) {
    // stb_image stays the fallback: it reads a few damaged files that libspng refuses.
    if (auto png = decode_png(bytes)) return png;
  }
  return decode_stb(bytes);
}

Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return Error{"cannot encode an empty image"};
  const size_t len = rgba_size(image.width, image.height);
  if (len == 0 || image.rgba.size() < len) return Error{"pixel buffer shorter than the image"};

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  if (!ctx) return Error{"out of memory"};
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  // Captures can be large screenshots taken on the monitor's task: favour speed over size.
  int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (!rc) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (!rc) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  if (!rc) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (!rc) {
    rc = spng_encode_image(ctx.get(), image.rgba.data(), len, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (rc) return Error{std::string("PNG encoding failed: ") + spng_strerror(rc)};

  size_t png_len = 0;
  int err = 0;
  std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &png_len, &err),
                                                  &std::free);
  if (!png || err) return Error{std::string("PNG encoding failed: ") + spng_strerror(err)};
  return std::string(static_cast<const char*>(png.get()), png_len);
}

}  // namespace nubo
