#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nubo::testing {

inline void put_le16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
inline void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A bitmap block as the clipboard holds it: header, masks or colour table, then `rows` as given.
struct Dib {
  uint32_t header_size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bpp = 32;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
  std::vector<uint32_t> header_masks{};  // written at offset 40 of a larger header
  std::vector<uint32_t> after_header{};  // masks or colour table entries after the header
  std::string rows{};

  std::string bytes() const {
    std::string out;
    put_le32(out, header_size);
    put_le32(out, static_cast<uint32_t>(width));
    put_le32(out, static_cast<uint32_t>(height));
    put_le16(out, 1);  // planes
    put_le16(out, bpp);
    put_le32(out, compression);
    put_le32(out, static_cast<uint32_t>(rows.size()));
    put_le32(out, 2835);  // 72 dpi
    put_le32(out, 2835);
    put_le32(out, colours_used);
    put_le32(out, 0);  // important colours
    for (uint32_t m : header_masks) put_le32(out, m);
    out.resize(header_size, '\0');
    for (uint32_t v : after_header) put_le32(out, v);
    return out + rows;
  }
};

// The same bitmap as a .bmp file: a 14-byte file header in front of the block.
inline std::string bmp_file(const Dib& dib) {
  const std::string block = dib.bytes();
  std::string out = "BM";
  put_le32(out, static_cast<uint32_t>(14 + block.size()));
  put_le32(out, 0);
  put_le32(out, static_cast<uint32_t>(14 + block.size() - dib.rows.size()));
  return out + block;
}

}  // namespace nubo::testing
