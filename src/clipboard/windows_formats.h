#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/rgba_image.h"

namespace nubo {

// Windows clipboard byte layouts, kept portable so that every machine tests them.

// DROPFILES (CF_HDROP): a 20-byte header (pFiles, pt.x, pt.y, fNC, fWide), then the paths, each
// ending in NUL, then one more NUL. Returns the paths in order; strings that are not valid
// UTF-16 (wide) or UTF-8 (narrow) are skipped. None when the header is cut short or pFiles
// points outside the block. Reading never passes the end of the block.
std::optional<std::vector<std::string>> read_dropfiles(std::string_view block);

// The block written for a file list: header 20, 0, 0, 0, 1 and the paths in UTF-16LE.
// Empty paths and paths holding a NUL are left out: either would end the list early.
std::string write_dropfiles(const std::vector<std::string>& paths);

// A CF_DIB / CF_DIBV5 block (BITMAPINFOHEADER or a later version, optional masks or colour
// table, pixel rows) to top-down RGBA. Only 24 and 32 bits per pixel are converted; none for
// other depths, for an empty or over-budget size, or when the block is shorter than the header
// promises.
std::optional<RgbaImage> dib_to_rgba(std::string_view block);

}  // namespace nubo
