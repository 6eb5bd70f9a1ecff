/*
 * Converts Windows clipboard blocks to and from portable values: file lists in the DROPFILES
 * layout, and DIB bitmaps to top-down RGBA. Little-endian helpers read fields at fixed offsets,
 * and each public function checks the block's length against the offsets it needs before reading
 * them. File paths go through strict UTF-16 to UTF-8 decoding when read and UTF-8 to UTF-16LE
 * encoding when written.
 */
#include "clipboard/windows_formats.h"

#include <bit>
#include <cstdlib>

#include "common/image_codec.h"
#include "common/utf8.h"

namespace nubo {
namespace {

// Length of the DROPFILES header, and also the pFiles value written, so written paths start right
// after it.
constexpr size_t kDropFilesHeader = 20;
// Compression values that mean colour masks follow or sit inside the header.
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

uint8_t byte_at(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }
uint16_t le16(std::string_view b, size_t i) {
  return static_cast<uint16_t>(byte_at(b, i) | byte_at(b, i + 1) << 8);
}
uint32_t le32(std::string_view b, size_t i) {
  return static_cast<uint32_t>(byte_at(b, i)) | static_cast<uint32_t>(byte_at(b, i + 1)) << 8 |
         static_cast<uint32_t>(byte_at(b, i + 2)) << 16 |
         static_cast<uint32_t>(byte_at(b, i + 3)) << 24;
}
void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Encodes one code point in one to four bytes; 0xE9 becomes C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strict UTF-16 to UTF-8: none when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      // A high and a low surrogate give one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// Valid UTF-8 in, UTF-16LE out.
void append_utf16le(std::string& out, std::string_view utf8) {
  const auto put = [&](uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  // The lead byte alone gives the sequence length; continuation bytes are not checked, which is
  // why write_dropfiles passes to_valid_utf8 output.
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = byte_at(utf8, i);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (byte_at(utf8, i + k) & 0x3F);
    i += n;
    // Code points above the BMP become a pair: 0x1F600 gives D83D then DE00.
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
}

// One channel of a 32-bit pixel under a colour mask, scaled to 8 bits.
uint8_t masked_channel(uint32_t pixel, uint32_t mask) {
  // Scales the field to 8 bits: mask 0xF800 has shift 11 and width 5, so value 16 gives 16 * 255 /
  // 31 = 131; fields wider than 8 bits keep their top 8. Callers pass only nonzero masks.
  const int shift = std::countr_zero(mask);
  const uint32_t value = (pixel & mask) >> shift;
  const int width = std::bit_width(mask >> shift);
  if (width >= 8) return static_cast<uint8_t>(value >> (width - 8));
  return static_cast<uint8_t>(value * 255 / ((1u << width) - 1));
}

}  // namespace

std::optional<std::vector<std::string>> read_dropfiles(std::string_view block) {
  // The whole 20-byte header must be present before any field is read.
  if (block.size() < kDropFilesHeader) return std::nullopt;
  const size_t start = le32(block, 0);
  // fWide sits at offset 16.
  const bool wide = le32(block, 16) != 0;
  // A start equal to the block size is allowed and yields an empty list.
  if (start > block.size()) return std::nullopt;

  std::vector<std::string> paths;
  if (wide) {
    size_t pos = start;
    while (true) {
      std::vector<uint16_t> units;
      bool terminated = false;
      // Steps in two-byte units; an odd trailing byte is never read.
      for (; pos + 2 <= block.size(); pos += 2) {
        const uint16_t u = le16(block, pos);
        if (u == 0) {
          terminated = true;
          // Moves past the terminator so the next path starts after it.
          pos += 2;
          break;
        }
        units.push_back(u);
      }
      // An empty string ends the list; an unterminated one was cut off and is not a path.
      if (!terminated || units.empty()) break;
      // A path with an unpaired surrogate is skipped, but scanning goes on with the next one.
      if (auto path = utf16_to_utf8(units)) paths.push_back(std::move(*path));
    }
  } else {
    size_t pos = start;
    while (true) {
      const size_t nul = block.find('\0', pos);
      // No NUL left means a cut-off path; a NUL right at pos is the empty string ending the list.
      if (nul == std::string_view::npos || nul == pos) break;
      const std::string_view path = block.substr(pos, nul - pos);
      // Paths in a legacy code page cannot be told apart from UTF-8 reliably: skip them.
      if (is_valid_utf8(path)) paths.emplace_back(path);
      pos = nul + 1;
    }
  }
  return paths;
}

std::string write_dropfiles(const std::vector<std::string>& paths) {
  std::string out;
  put_le32(out, static_cast<uint32_t>(kDropFilesHeader));  // pFiles
  put_le32(out, 0);                                        // pt.x
  put_le32(out, 0);                                        // pt.y
  put_le32(out, 0);                                        // fNC
  put_le32(out, 1);                                        // fWide
  for (const auto& path : paths) {
    // Such a path would read back as the list's end or split into two.
    if (path.empty() || path.find('\0') != std::string::npos) continue;
    append_utf16le(out, to_valid_utf8(path));
    out.append(2, '\0');
  }
  // The closing empty string; with no paths the block is the header plus these two NUL bytes,
  // which reads back as an empty list.
  out.append(2, '\0');
  return out;
}

std::optional<RgbaImage> dib_to_rgba(std::string_view block) {
  constexpr size_t kInfoHeader = 40;  // BITMAPINFOHEADER; later versions only add fields
  const size_t size = block.size();
  if (size < kInfoHeader) return std::nullopt;
  // header_size tells where the colour table, masks or pixels begin.
  const uint32_t header_size = le32(block, 0);
  // Smaller headers (BITMAPCOREHEADER) lay their fields out differently.
  if (header_size < kInfoHeader || size < header_size) return std::nullopt;
  // The height's sign chooses the row order, so it is read signed.
  const int32_t width = static_cast<int32_t>(le32(block, 4));
  const int32_t height = static_cast<int32_t>(le32(block, 8));
  const uint16_t bpp = le16(block, 14);
  const uint32_t compression = le32(block, 16);
  const uint32_t colours_used = le32(block, 32);

  uint64_t pixel_offset = header_size;
  // The colour table takes 4 bytes per entry, 2^bpp entries when colours_used is 0: for 8 bits
  // that is 1024 bytes.
  if (bpp <= 8) pixel_offset += 4 * static_cast<uint64_t>(colours_used ? colours_used : 1u << bpp);

  // Colour masks (32-bit rows only): right after a plain BITMAPINFOHEADER, or inside a larger
  // header (V2 and later: red, green, blue at 40; V3 and later: alpha at 52).
  const bool use_masks =
      bpp == 32 && (compression == kBiBitfields || compression == kBiAlphaBitfields);
  uint32_t masks[4] = {0, 0, 0, 0};
  if (use_masks) {
    // After a plain 40-byte header the masks follow it and move the pixels back 12 or 16 bytes.
    size_t count = compression == kBiAlphaBitfields ? 4 : 3;
    if (header_size == kInfoHeader) {
      pixel_offset += 4 * count;
      if (size < pixel_offset) return std::nullopt;
    } else if (header_size >= 52) {
      count = header_size >= 56 ? 4 : 3;
    } else {
      return std::nullopt;
    }
    for (size_t i = 0; i < count; ++i) masks[i] = le32(block, kInfoHeader + 4 * i);
    // A zero colour mask would leave masked_channel no bit to shift to.
    if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0) return std::nullopt;
  }

  // Taken through int64_t, so a height of INT32_MIN still yields its magnitude.
  const uint64_t w = static_cast<uint64_t>(std::abs(static_cast<int64_t>(width)));
  const uint64_t h = static_cast<uint64_t>(std::abs(static_cast<int64_t>(height)));
  // A side of 0 needs no pixel data at all, so the size check below cannot stop a height of
  // two billion empty rows.
  if (w == 0 || h == 0 || w * h > kMaxImagePixels) return std::nullopt;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits take 9 bytes, stored as 12.
  const uint64_t stride = (bpp * w + 31) / 32 * 4;
  uint64_t rows_bytes = 0, needed = 0;
  // The pixel rows must fit in the block, without overflow, before any pixel is read.
  if (__builtin_mul_overflow(stride, h, &rows_bytes) ||
      __builtin_add_overflow(pixel_offset, rows_bytes, &needed) || size < needed) {
    return std::nullopt;
  }
  // Other depths are refused only after the layout checks.
  if (bpp != 24 && bpp != 32) return std::nullopt;

  RgbaImage image;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.rgba.resize(w * h * 4);
  uint8_t* out = image.rgba.data();
  for (uint64_t r = 0; r < h; ++r) {
    // A positive height stores rows bottom-up: with h = 2, output row 0 comes from stored row 1.
    const uint64_t stored_row = height > 0 ? h - 1 - r : r;
    // Each row's last byte lies below needed, which is at most the block size, so the reads below
    // stay inside the block.
    const size_t row = static_cast<size_t>(pixel_offset + stored_row * stride);
    for (uint64_t x = 0; x < w; ++x) {
      // Stored order is blue, green, red; output is red, green, blue with alpha 255.
      if (bpp == 24) {
        const size_t p = row + x * 3;
        *out++ = byte_at(block, p + 2);
        *out++ = byte_at(block, p + 1);
        *out++ = byte_at(block, p);
        *out++ = 255;
      } else if (!use_masks) {
        const size_t p = row + x * 4;
        *out++ = byte_at(block, p + 2);
        *out++ = byte_at(block, p + 1);
        *out++ = byte_at(block, p);
        *out++ = byte_at(block, p + 3);  // as stored, even when 0
      } else {
        const size_t p = row + x * 4;
        const uint32_t px = le32(block, p);
        *out++ = masked_channel(px, masks[0]);
        *out++ = masked_channel(px, masks[1]);
        *out++ = masked_channel(px, masks[2]);
        // Without an alpha mask the fourth byte is taken as stored, as for plain 32-bit rows.
        *out++ = masks[3] ? masked_channel(px, masks[3]) : byte_at(block, p + 3);
      }
    }
  }
  // Rows are top-down with four bytes per pixel, width * height * 4 bytes in all.
  return image;
}

}  // namespace nubo
