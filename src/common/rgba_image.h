#pragma once
#include <cstdint>
#include <vector>

namespace nubo {

// A decoded bitmap: 8-bit red, green, blue, alpha per pixel, top row first, no row padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace nubo
