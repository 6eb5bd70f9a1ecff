// DROPFILES file lists and DIB bitmaps as the Windows clipboard lays them out.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "clipboard/windows_formats.h"
#include "dib_builder.h"

namespace nubo {
namespace {

using testing::Dib;
using testing::put_le32;
using Paths = std::vector<std::string>;

// Builds the 20-byte DROPFILES header: the offset of the first path, the drop point x and y and
// the non-client flag left at zero, then the flag that marks the paths as UTF-16 when non-zero.
std::string header(uint32_t files_offset, uint32_t wide) {
  std::string h;
  put_le32(h, files_offset);
  put_le32(h, 0);
  put_le32(h, 0);
  put_le32(h, 0);
  put_le32(h, wide);
  return h;
}

// UTF-16LE units as bytes.
std::string units(std::initializer_list<uint16_t> list) {
  std::string out;
  // Each unit goes out low byte first, so 0xD83D becomes the bytes 3D D8.
  for (uint16_t u : list) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The list starts right after the header at offset 20; every path ends in a NUL unit and one more
// NUL ends the list. U+1F600 needs the surrogate pair D83D DE00.
TEST(DropFiles, WritesTheHeaderAndUtf16Paths) {
  const std::string block = write_dropfiles({"C:\\a", "😀"});
  const std::string expected =
      header(20, 1) + units({'C', ':', '\\', 'a', 0, 0xD83D, 0xDE00, 0, 0});  // surrogate pair
  EXPECT_EQ(block, expected);
  // An empty list is the header and a single NUL.
  EXPECT_EQ(write_dropfiles({}), header(20, 1) + units({0}));
}

TEST(DropFiles, RoundTripsPathsInOrder) {
  const Paths lists[] = {
      {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\b c.png", "D:\\视频\\片段.mp4"},
      {"/home/me/emoji 😀🎉.txt"},
      {"x"},
  };
  for (const auto& paths : lists) {
    auto back = read_dropfiles(write_dropfiles(paths));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, paths);
  }
}

// The empty path and the 6-byte path holding a NUL are dropped on writing, so the reader still
// reaches "C:\d".
TEST(DropFiles, WritingLeavesOutPathsThatWouldEndTheListEarly) {
  // An empty path is an empty string, which readers take as the end of the list.
  const Paths paths{"C:\\a", "", std::string("C:\\b\0c", 6), "C:\\d"};
  auto back = read_dropfiles(write_dropfiles(paths));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (Paths{"C:\\a", "C:\\d"}));
}

TEST(DropFiles, ReadsNarrowListsKeepingOnlyUtf8) {
  // 22 bytes: "C:\one" and its NUL (7), the Latin-1 "caf\xE9" and its NUL (5), the UTF-8 path and
  // its NUL (9), then the closing NUL.
  const std::string block = header(20, 0) + std::string("C:\\one\0caf\xE9\0C:\\\xC3\xA9t\xC3\xA9\0\0", 22);
  auto paths = read_dropfiles(block);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (Paths{"C:\\one", "C:\\\xC3\xA9t\xC3\xA9"}));  // the Latin-1 name is skipped
}

TEST(DropFiles, SkipsWideStringsWithUnpairedSurrogates) {
  // 0xD800 followed by 'b' is a high surrogate with no low half, and 0xDC00 is a low half on its
  // own; both strings are skipped while the reader goes on to "c".
  const std::string block = header(20, 1) + units({'a', 0, 0xD800, 'b', 0, 0xDC00, 0, 'c', 0, 0});
  auto paths = read_dropfiles(block);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (Paths{"a", "c"}));
}

TEST(DropFiles, MalformedBlocks) {
  // Header cut short, or the first path placed outside the block: no list at all.
  EXPECT_FALSE(read_dropfiles("").has_value());
  // Nineteen bytes, one short of the header.
  EXPECT_FALSE(read_dropfiles(header(20, 1).substr(0, 19)).has_value());
  EXPECT_FALSE(read_dropfiles(header(1000, 1) + units({'a', 0, 0})).has_value());
  // The largest possible offset against a 21-byte block fails like any other offset past the end.
  EXPECT_FALSE(read_dropfiles(header(UINT32_MAX, 0) + "a").has_value());

  struct Case {
    const char* what;
    std::string block;
    Paths paths;
  };
  // These blocks are accepted: an offset equal to the block size gives an empty list, a path cut
  // off before its NUL is dropped while earlier ones stay, a missing final NUL or a stray odd byte
  // is tolerated, and an offset of 24 skips four bytes of padding.
  const Case cases[] = {
      {"no paths", header(20, 1), {}},
      {"only the final NUL", header(20, 1) + units({0}), {}},
      {"unterminated last path", header(20, 1) + units({'a', 0, 'b', 'c'}), {"a"}},
      {"no final NUL", header(20, 1) + units({'a', 0, 'b', 0}), {"a", "b"}},
      {"odd trailing byte", header(20, 1) + units({'a', 0}) + "b", {"a"}},
      {"narrow unterminated", header(20, 0) + "one" + std::string(1, '\0') + "two", {"one"}},
      {"paths after padding", header(24, 1) + "pad!" + units({'z', 0, 0}), {"z"}},
      {"stops at the first empty string", header(20, 1) + units({'a', 0, 0, 'b', 0, 0}), {"a"}},
  };
  for (const auto& c : cases) {
    auto paths = read_dropfiles(c.block);
    ASSERT_TRUE(paths.has_value()) << c.what;
    EXPECT_EQ(*paths, c.paths) << c.what;
  }
}

using Rgba = std::vector<uint8_t>;

// Stride is the row length rounded up to four bytes, 3 * 3 = 9 to 12. Positive height means
// bottom-up, so the output starts with the second stored row; each BGR triple is reversed, 11 12
// 13 giving 13 12 11, and alpha is set to 255.
TEST(Dib, TwentyFourBitBottomUpIsFlippedWithOpaqueAlpha) {
  // 3x2: stride 12 (9 bytes of pixels, 3 of padding). Stored bottom row first.
  Dib dib{.width = 3, .height = 2, .bpp = 24};
  dib.rows = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09PAD", 12) +  // bottom row
             std::string("\x11\x12\x13\x14\x15\x16\x17\x18\x19pad", 12);   // top row
  auto img = dib_to_rgba(dib.bytes());
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 3u);
  EXPECT_EQ(img->height, 2u);
  EXPECT_EQ(img->rgba, (Rgba{0x13, 0x12, 0x11, 255, 0x16, 0x15, 0x14, 255, 0x19, 0x18, 0x17, 255,
                             0x03, 0x02, 0x01, 255, 0x06, 0x05, 0x04, 255, 0x09, 0x08, 0x07, 255}));
}

// A negative height means the rows are already top-down; at 32 bits the fourth byte is copied as
// alpha, even when it is 0.
TEST(Dib, ThirtyTwoBitTopDownKeepsOrderAndZeroAlpha) {
  Dib dib{.width = 2, .height = -2, .bpp = 32};
  dib.rows = std::string("\x01\x02\x03\x00\x04\x05\x06\x00\x07\x08\x09\x00\x0A\x0B\x0C\x00", 16);
  auto img = dib_to_rgba(dib.bytes());
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->rgba, (Rgba{3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0}));
}

TEST(Dib, V5HeaderPixelsStartAfterTheWholeHeader) {
  // Dib::bytes pads the header with zeros to 124 bytes, so the pixels begin at 124, not at 40; the
  // second stored pixel 50 60 70 80 comes out first as 70 60 50 80.
  Dib dib{.header_size = 124, .width = 1, .height = 2, .bpp = 32};
  dib.rows = std::string("\x10\x20\x30\x40\x50\x60\x70\x80", 8);
  auto img = dib_to_rgba(dib.bytes());
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->rgba, (Rgba{0x70, 0x60, 0x50, 0x80, 0x30, 0x20, 0x10, 0x40}));
}

// Compression 3 and 6 are BI_BITFIELDS and BI_ALPHABITFIELDS; masks follow a 40-byte header as
// extra values but lie inside a V5 header at offset 40. In the ten-bit case the stored value
// 0xE00003FF gives R 0x200 of 1023, which maps to 0x80, B 1023 to 0xFF and A 3 of 3 to 0xFF.
TEST(Dib, ColourMasks) {
  const std::string row("\x11\x22\x33\x44\x55\x66\x77\x88", 8);  // two 32-bit pixels
  struct Case {
    const char* what;
    Dib dib;
    Rgba rgba;
  };
  const Case cases[] = {
      // Masks after a plain header: the pixels start 12 bytes later.
      {"bitfields after header",
       Dib{.width = 2, .height = 1, .compression = 3,
           .after_header = {0x00FF0000, 0x0000FF00, 0x000000FF}, .rows = row},
       {0x33, 0x22, 0x11, 0x44, 0x77, 0x66, 0x55, 0x88}},
      {"alpha bitfields after header",
       Dib{.width = 2, .height = 1, .compression = 6,
           .after_header = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, .rows = row},
       {0x33, 0x22, 0x11, 0x44, 0x77, 0x66, 0x55, 0x88}},
      // Masks inside a V5 header, in R, G, B, A byte order.
      {"RGBA order in V5",
       Dib{.header_size = 124, .width = 2, .height = 1, .compression = 3,
           .header_masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, .rows = row},
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
      // A V5 header without an alpha mask: the fourth byte is taken as stored.
      {"no alpha mask",
       Dib{.header_size = 124, .width = 2, .height = 1, .compression = 3,
           .header_masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, .rows = row},
       {0x33, 0x22, 0x11, 0x44, 0x77, 0x66, 0x55, 0x88}},
      // 10-bit channels are scaled down to 8 bits.
      {"ten-bit channels",
       Dib{.header_size = 124, .width = 1, .height = 1, .compression = 3,
           .header_masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
           .rows = std::string("\xFF\x03\x00\xE0", 4)},  // R 0x200, G 0, B 0x3FF, A 3
       {0x80, 0x00, 0xFF, 0xFF}},
      // Masks mean nothing to 24-bit rows.
      {"24-bit ignores bitfields",
       Dib{.width = 1, .height = 1, .bpp = 24, .compression = 3,
           .rows = std::string("\x01\x02\x03\x00", 4)},
       {0x03, 0x02, 0x01, 0xFF}},
  };
  for (const auto& c : cases) {
    auto img = dib_to_rgba(c.dib.bytes());
    ASSERT_TRUE(img.has_value()) << c.what;
    EXPECT_EQ(img->rgba, c.rgba) << c.what;
  }
}

// Each block must fail: headers too small or too large for the block, the 12-byte core header,
// depths of 1, 8 and 16 bits, rows short by a byte or missing the 24-bit padding (width 1 needs a
// 4-byte stride, so 8 bytes for two rows, but 7 are given), sides of INT32_MAX, the negative
// height with no positive counterpart, cut-off or zero masks, and a 44-byte header that holds only
// one mask.
TEST(Dib, Rejections) {
  const std::string row32(8, '\x7F');
  struct Case {
    const char* what;
    std::string block;
  };
  // A 124-byte header is built, then the block is cut to 100 bytes, so the declared header size
  // runs past the end.
  std::string header_bigger_than_block = Dib{.header_size = 124, .width = 1, .height = 1}.bytes();
  header_bigger_than_block.resize(100);
  const Case cases[] = {
      {"empty", ""},
      {"shorter than a header", Dib{.width = 1, .height = 1}.bytes().substr(0, 39)},
      {"header size beyond the block", header_bigger_than_block},
      {"core header",
       Dib{.header_size = 12, .width = 1, .height = 1, .rows = std::string(64, '\x7F')}.bytes()},
      {"8-bit palette",
       Dib{.width = 2, .height = 1, .bpp = 8, .after_header = std::vector<uint32_t>(256, 0),
           .rows = std::string("\x01\x02\0\0", 4)}.bytes()},
      {"16-bit", Dib{.width = 2, .height = 1, .bpp = 16, .rows = "\x01\x02\x03\x04"}.bytes()},
      {"1-bit", Dib{.width = 8, .height = 1, .bpp = 1, .after_header = {0, 0xFFFFFF},
                    .rows = std::string(4, '\0')}.bytes()},
      {"rows one byte short", Dib{.width = 2, .height = 1, .rows = row32.substr(1)}.bytes()},
      {"24-bit padding missing",
       Dib{.width = 1, .height = 2, .bpp = 24, .rows = std::string(7, '\0')}.bytes()},
      {"huge dimensions", Dib{.width = INT32_MAX, .height = INT32_MAX, .rows = row32}.bytes()},
      {"most negative height", Dib{.width = 1, .height = INT32_MIN, .rows = row32}.bytes()},
      {"masks cut off",
       Dib{.width = 1, .height = 0, .compression = 3, .after_header = {0xFF0000}}.bytes()},
      {"zero colour mask",
       Dib{.width = 2, .height = 1, .compression = 3, .after_header = {0xFF0000, 0, 0xFF},
           .rows = row32}.bytes()},
      {"masks in a header too small for them",
       Dib{.header_size = 44, .width = 2, .height = 1, .compression = 3, .rows = row32}.bytes()},
  };
  for (const auto& c : cases) EXPECT_FALSE(dib_to_rgba(c.block).has_value()) << c.what;
}

// A block with zero width or height is refused whatever the other side, so there are no pixels to
// return.
TEST(Dib, BitmapsWithASideOfZeroAreRefused) {
  // Width 0 with a huge height used to loop over billions of empty rows.
  EXPECT_FALSE(dib_to_rgba(Dib{.width = 5, .height = 0}.bytes()).has_value());
  EXPECT_FALSE(dib_to_rgba(Dib{.width = 0, .height = INT32_MAX}.bytes()).has_value());
}

}  // namespace
}  // namespace nubo
