#include "common/image_codec.h"

// jpeglib.h needs the declarations of <cstdio> before it.
#include <cstdio>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <spng.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

// stb_image is compiled here, private to this file, for BMP files alone (nothing better reads
// all their variants); PNG, JPEG, GIF and WebP go to their own, better fuzzed libraries.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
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

// Lower bounds on the data an image needs, from the best case of each format's compression:
// zlib packs at most 1032 bytes into one, and one LZW code of 2 bits or more stands for at most
// 4096 GIF pixels. A file with less data than its header's claim needs is truncated.
constexpr uint64_t kZlibMaxRatio = 1032;
constexpr uint64_t kGifPixelsPerByte = 4096 * 8 / 2;
// Progressive JPEGs may hold any number of scans; each one passes over the whole image.
constexpr int kMaxJpegScans = 500;

uint32_t be32(std::string_view b, size_t i) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[i])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[i + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[i + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3]));
}
uint32_t le32(std::string_view b, size_t i) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[i])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[i + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[i + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t i) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8);
}

// The claimed size against the budget, before anything is allocated for it.
Status check_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return Error{"the image has no pixels"};
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return Error{"the image is too large: " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels"};
  }
  return {};
}

Error truncated(uint64_t width, uint64_t height) {
  return Error{"the image data is cut short: too little for " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels"};
}

// An empty image of the size, or an error when its memory cannot be had.
Result<RgbaImage> blank_image(uint32_t width, uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  try {
    image.rgba.resize(static_cast<size_t>(width) * height * 4);
  } catch (const std::bad_alloc&) {
    return Error{"not enough memory for the image"};
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// WebP

bool is_webp(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

Result<RgbaImage> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    return Error{"invalid WebP header"};
  }
  if (!features.has_animation) {
    if (Status s = check_size(features.width, features.height); !s) return Error{s.error()};
    auto image = blank_image(features.width, features.height);
    if (!image) return image;
    RgbaImage& img = image.value();
    // libwebp checks that the data is all there and refuses it otherwise.
    if (!WebPDecodeRGBAInto(data, bytes.size(), img.rgba.data(), img.rgba.size(), img.width * 4)) {
      return Error{"WebP decoding failed"};
    }
    return image;
  }
  // Animated WebP: the first frame, like a GIF.
  WebPData webp_data{data, bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Error{"WebP decoder version mismatch"};
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The demuxer reads only the container; the canvas is checked before the decoder takes it.
  {
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&webp_data),
                                                                   &WebPDemuxDelete);
    if (!demux) return Error{"invalid animated WebP"};
    const uint32_t w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const uint32_t h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (Status s = check_size(w, h); !s) return Error{s.error()};
  }
  std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> dec(
      WebPAnimDecoderNew(&webp_data, &options), &WebPAnimDecoderDelete);
  WebPAnimInfo info;
  if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) return Error{"invalid animated WebP"};
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
    return Error{"animated WebP decoding failed"};
  }
  auto image = blank_image(info.canvas_width, info.canvas_height);
  if (image) std::memcpy(image.value().rgba.data(), frame, image.value().rgba.size());
  return image;
}

// ---------------------------------------------------------------------------------------------
// PNG

bool is_png(std::string_view b) { return b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)); }

// The bytes of all IDAT chunks; none when a chunk runs past the end or IEND never comes.
std::optional<uint64_t> png_image_data_bytes(std::string_view b) {
  uint64_t total = 0;
  size_t pos = 8;
  while (b.size() - pos >= 12) {
    const uint32_t length = be32(b, pos);
    const std::string_view type = b.substr(pos + 4, 4);
    if (length > b.size() - pos - 12) return std::nullopt;
    if (type == "IDAT") total += length;
    if (type == "IEND") return total;
    pos += 12 + size_t{length};
  }
  return std::nullopt;
}

unsigned png_channels(uint8_t colour_type) {
  switch (colour_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;  // grey or palette indices
  }
}

// `strict` refuses what a lenient reader would let pass: a wrong checksum.
Result<RgbaImage> decode_png(std::string_view bytes, bool strict = false) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return Error{"out of memory"};
  spng_ihdr ihdr{};
  constexpr uint32_t kSideLimit = static_cast<uint32_t>(std::min<uint64_t>(kMaxImagePixels, INT32_MAX));
  int rc = spng_set_image_limits(ctx.get(), kSideLimit, kSideLimit);
  // Like most viewers, use data whose checksum is off (screenshots of some tools have them).
  if (!rc) {
    rc = strict ? spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR)
                : spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  }
  if (!rc) rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  if (!rc) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc) return Error{std::string("PNG decoding failed: ") + spng_strerror(rc)};
  if (Status s = check_size(ihdr.width, ihdr.height); !s) return Error{s.error()};

  const auto data = png_image_data_bytes(bytes);
  const uint64_t row_bytes = (uint64_t{ihdr.width} * png_channels(ihdr.color_type) * ihdr.bit_depth + 7) / 8;
  const uint64_t raw_bytes = uint64_t{ihdr.height} * (1 + row_bytes);
  if (!data || *data < raw_bytes / kZlibMaxRatio) return truncated(ihdr.width, ihdr.height);

  auto image = blank_image(ihdr.width, ihdr.height);
  if (!image) return image;
  RgbaImage& img = image.value();
  rc = spng_decode_image(ctx.get(), img.rgba.data(), img.rgba.size(), SPNG_FMT_RGBA8,
                         SPNG_DECODE_TRNS);
  // The chunks after the pixels are checked too when the file is to be kept as it is.
  if (!rc && strict) rc = spng_decode_chunks(ctx.get());
  if (rc) return Error{std::string("PNG decoding failed: ") + spng_strerror(rc)};
  return image;
}

// ---------------------------------------------------------------------------------------------
// JPEG

bool is_jpeg(std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }

struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  info->err->format_message(info, failure->message);
  std::longjmp(failure->jump, 1);
}

// The library fills data that ends early with grey and only warns: refuse such images.
void jpeg_warn(j_common_ptr info, int level) {
  if (level < 0 &&
      (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
    jpeg_fail(info);
  }
}

void jpeg_count_scans(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number > kMaxJpegScans) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    std::snprintf(failure->message, sizeof failure->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(failure->jump, 1);
  }
}

// Decodes into `out`, which the caller owns: nothing of C++ with state lives in this frame, so
// the library's jump back on errors skips no destructor.
bool decode_jpeg_into(std::string_view bytes, RgbaImage* out, std::string* error) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  jpeg_progress_mgr progress{};
  info.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = jpeg_fail;
  failure.mgr.emit_message = jpeg_warn;
  if (setjmp(failure.jump)) {
    *error = failure.message;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Progressive images keep every coefficient in memory; that too stays within the budget.
  info.mem->max_memory_to_use = static_cast<long>(kMaxImagePixels * 4);
  progress.progress_monitor = jpeg_count_scans;
  info.progress = &progress;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);

  const auto refuse = [&](const std::string& why) {
    *error = why;
    jpeg_destroy_decompress(&info);
    return false;
  };
  if (Status s = check_size(info.image_width, info.image_height); !s) return refuse(s.error());
  if (!info.progressive_mode && !info.arith_code) {
    // In a sequential Huffman-coded image every 8 x 8 block costs two bits at least (its DC
    // difference and the end of its AC codes).
    uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
      blocks += uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    }
    if (bytes.size() < blocks / 4) {
      return refuse(truncated(info.image_width, info.image_height).message);
    }
  }
  const bool cmyk = info.num_components == 4;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  if (info.output_components != 4) return refuse("unexpected JPEG colour layout");
  {
    // Gone again before the library runs: a jump must not skip its destructor.
    auto image = blank_image(info.output_width, info.output_height);
    if (!image) return refuse(image.error());
    *out = std::move(image).value();
  }
  const size_t stride = size_t{out->width} * 4;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->rgba.data() + size_t{info.output_scanline} * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (cmyk) {
    // Adobe's files store the inks inverted.
    const bool inverted = info.saw_Adobe_marker;
    for (size_t i = 0; i < out->rgba.size(); i += 4) {
      uint8_t* p = &out->rgba[i];
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned ink = inverted ? p[c] : 255u - p[c];
        p[c] = static_cast<uint8_t>(ink * k / 255);
      }
      p[3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

Result<RgbaImage> decode_jpeg(std::string_view bytes) {
  RgbaImage image;
  std::string error;
  if (!decode_jpeg_into(bytes, &image, &error)) return Error{"JPEG decoding failed: " + error};
  return image;
}

// ---------------------------------------------------------------------------------------------
// GIF

bool is_gif(std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }

struct GifSource {
  std::string_view bytes;
  size_t pos = 0;
};

int read_gif(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t take = std::min(static_cast<size_t>(std::max(n, 0)), src->bytes.size() - src->pos);
  std::memcpy(buf, src->bytes.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error{std::string("GIF decoding failed: ") + (text ? text : "unknown error")};
}

struct GifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// The first frame on the logical screen, which starts transparent.
Result<RgbaImage> decode_gif(std::string_view bytes) {
  GifSource src{bytes};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, read_gif, &err));
  if (!gif) return gif_error(err);
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return Error{"GIF decoding failed: no image"};
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gif_error(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) {
        transparent = ext[4];
      }
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gif_error(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& frame = gif->Image;
    const uint64_t left = static_cast<uint64_t>(std::max(frame.Left, 0));
    const uint64_t top = static_cast<uint64_t>(std::max(frame.Top, 0));
    const uint64_t fw = static_cast<uint64_t>(std::max(frame.Width, 0));
    const uint64_t fh = static_cast<uint64_t>(std::max(frame.Height, 0));
    const uint64_t cw = std::max<uint64_t>(static_cast<uint64_t>(std::max(gif->SWidth, 0)), left + fw);
    const uint64_t ch = std::max<uint64_t>(static_cast<uint64_t>(std::max(gif->SHeight, 0)), top + fh);
    if (Status s = check_size(cw, ch); !s) return Error{s.error()};
    if (fw == 0 || fh == 0) return Error{"GIF decoding failed: an empty frame"};
    if (fw * fh > (bytes.size() - src.pos) * kGifPixelsPerByte) return truncated(fw, fh);
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors) return Error{"GIF decoding failed: no colour table"};

    auto image = blank_image(static_cast<uint32_t>(cw), static_cast<uint32_t>(ch));
    if (!image) return image;
    RgbaImage& img = image.value();
    std::vector<GifPixelType> line(fw);
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from
    // 2, every 2nd from 1.
    const uint64_t starts[4] = {0, 4, 2, 1};
    const uint64_t steps[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const uint64_t first = frame.Interlace ? starts[pass] : 0;
      const uint64_t step = frame.Interlace ? steps[pass] : 1;
      for (uint64_t y = first; y < fh; y += step) {
        if (DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) == GIF_ERROR) {
          return gif_error(gif->Error);
        }
        uint8_t* out = img.rgba.data() + ((top + y) * cw + left) * 4;
        for (uint64_t x = 0; x < fw; ++x, out += 4) {
          const int index = line[x];
          if (index == transparent) continue;
          if (index < colours->ColorCount) {
            const GifColorType& c = colours->Colors[index];
            out[0] = c.Red;
            out[1] = c.Green;
            out[2] = c.Blue;
          }
          out[3] = 255;  // an index past the table is black
        }
      }
    }
    return image;
  }
}

// ---------------------------------------------------------------------------------------------
// BMP

bool is_bmp(std::string_view b) { return b.starts_with("BM"); }

// Reads the size and layout from the headers and checks that every row is there before
// stb_image allocates anything (it fills missing rows with zeros).
Status check_bmp(std::string_view b) {
  constexpr size_t kFileHeader = 14;
  if (b.size() < kFileHeader + 16) return Error{"the BMP header is cut short"};
  const uint64_t pixel_offset = le32(b, 10);
  const uint32_t header_size = le32(b, 14);
  uint64_t width = 0, height = 0;
  unsigned bpp = 0, compression = 0;
  if (header_size == 12) {  // the OS/2 core header
    width = le16(b, 18);
    height = le16(b, 20);
    bpp = le16(b, 24);
  } else {
    if (b.size() < kFileHeader + 20) return Error{"the BMP header is cut short"};
    width = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(b, 18)))));
    height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(b, 22)))));
    bpp = le16(b, 28);
    compression = le32(b, 30);
  }
  if (Status s = check_size(width, height); !s) return s;
  // Uncompressed and bit-field rows only; stb_image reads no run-length or embedded formats.
  if (compression != 0 && compression != 3 && compression != 6) {
    return Error{"unsupported BMP compression " + std::to_string(compression)};
  }
  if (bpp == 0 || bpp > 32) return Error{"unsupported BMP depth " + std::to_string(bpp)};
  const uint64_t stride = (bpp * width + 31) / 32 * 4;
  if (pixel_offset > b.size() || (b.size() - pixel_offset) / stride < height) {
    return truncated(width, height);
  }
  return {};
}

Result<RgbaImage> decode_bmp(std::string_view bytes) {
  if (Status s = check_bmp(bytes); !s) return Error{"BMP decoding failed: " + s.error()};
  if (bytes.size() > INT_MAX) return Error{"image data too large"};
  int w = 0, h = 0, channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> px(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &channels, 4),
      &stbi_image_free);
  if (!px) {
    const char* reason = stbi_failure_reason();
    return Error{std::string("BMP decoding failed: ") + (reason ? reason : "unknown")};
  }
  auto image = blank_image(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (image) std::memcpy(image.value().rgba.data(), px.get(), image.value().rgba.size());
  return image;
}

}  // namespace

Result<RgbaImage> decode_image(std::string_view bytes) {
  if (bytes.empty()) return Error{"no image data"};
  if (is_png(bytes)) return decode_png(bytes);
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  if (is_gif(bytes)) return decode_gif(bytes);
  if (is_webp(bytes)) return decode_webp(bytes);
  if (is_bmp(bytes)) return decode_bmp(bytes);
  return Error{"unsupported or damaged image: not PNG, JPEG, GIF, BMP or WebP data"};
}

Result<RgbaImage> decode_clean_png(std::string_view bytes) {
  // The file ends with its end chunk: nothing cut off, nothing appended.
  static constexpr std::string_view kEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  if (!is_png(bytes)) return Error{"not PNG data"};
  if (bytes.size() < kEnd.size() || bytes.substr(bytes.size() - kEnd.size()) != kEnd) {
    return Error{"PNG data does not end with its end chunk"};
  }
  return decode_png(bytes, true);
}

Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return Error{"cannot encode an empty image"};
  const uint64_t pixels = uint64_t{image.width} * image.height;
  if (pixels > SIZE_MAX / 4 || image.rgba.size() < pixels * 4) {
    return Error{"pixel buffer shorter than the image"};
  }
  const size_t len = static_cast<size_t>(pixels * 4);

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
