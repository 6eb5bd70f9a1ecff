// Pictures from outside (the clipboard, copied files): crafted headers, truncated data and the
// variants of each format.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "clipboard/windows_formats.h"
#include "common/image_codec.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

std::string fixture(const std::string& name) {
  const std::string bytes = testing::read_file(std::filesystem::path(NUBO_TEST_IMAGES) / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Growth of the process's peak memory while `f` runs, in MiB.
long peak_growth_mib(const std::function<void()>& f) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  f();
  getrusage(RUSAGE_SELF, &after);
  return (after.ru_maxrss - before.ru_maxrss) / 1024;
}

std::array<uint8_t, 4> pixel(const RgbaImage& img, uint32_t x, uint32_t y) {
  const size_t i = (static_cast<size_t>(y) * img.width + x) * 4;
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A GIF whose screen and only frame claim the size, with a few bytes of image data.
std::string gif_claiming(uint16_t width, uint16_t height) {
  return "GIF89a" + le16(width) + le16(height) + std::string("\x80\0\0", 3) +  // two colours
         std::string("\0\0\0\xFF\xFF\xFF", 6) + "," + le16(0) + le16(0) + le16(width) +
         le16(height) + std::string("\0\x02\x02\x44\x01\0;", 8);
}

// Replaces the SOF0 size of a baseline JPEG.
std::string jpeg_claiming(std::string jpeg, uint16_t width, uint16_t height) {
  const size_t sof = jpeg.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

TEST(HostileImages, ClaimedSizesBeyondTheBudgetOrTheDataTakeNoMemory) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      // 45 bytes: a header claiming 32768 x 32768 and no pixel data at all.
      {"45-byte PNG", fixture("claims-32768x32768.png")},
      // 54 bytes: a BMP header claiming 16384 x 16384, once stored as a 7 MB black entry.
      {"54-byte BMP", fixture("claims-16384x16384.bmp")},
      {"JPEG over the budget", jpeg_claiming(fixture("photo.jpg"), 60000, 60000)},
      {"JPEG within the budget, data far too short", jpeg_claiming(fixture("photo.jpg"), 10000, 10000)},
      {"GIF over the budget", gif_claiming(65535, 65535)},
      {"GIF within the budget, data far too short", gif_claiming(10000, 10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RgbaImage> r = Error{""};
    const auto start = std::chrono::steady_clock::now();
    const long grown = peak_growth_mib([&] { r = decode_image(c.bytes); });
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
    EXPECT_LT(grown, 64) << "MiB taken for a refused image";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// Counts that add up to 262 symbols for a table of 256: stb_image's Huffman builder wrote past
// its tables on this file. libjpeg-turbo refuses the table.
TEST(HostileImages, AJpegHuffmanTableWithTooManySymbolsIsRefused) {
  const std::string jpeg = fixture("huffman-262-symbols.jpg");
  ASSERT_EQ(jpeg.size(), 285u);
  auto r = decode_image(jpeg);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Huffman"), std::string::npos) << r.error();
}

TEST(HostileImages, ABitmapOfWidthZeroIsRefusedAtOnce) {
  // Height 2^31 - 1 with no bytes per row: the row loop once ran for seconds.
  const std::string dib = fixture("width-0.dib");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dib_to_rgba(dib).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The same as a .bmp file.
  const std::string bmp = "BM" + le32(14 + 40) + le32(0) + le32(14 + 40) + dib;
  EXPECT_FALSE(decode_image(bmp).ok());
}

TEST(HostileImages, TruncatedImagesAreRefused) {
  for (const char* name : {"photo.png", "photo.jpg", "progressive.jpg", "cmyk.jpg", "plain.gif",
                           "interlaced.gif", "palette.bmp", "photo.webp"}) {
    SCOPED_TRACE(name);
    const std::string whole = fixture(name);
    ASSERT_TRUE(decode_image(whole).ok()) << decode_image(whole).error();
    // Cut within the pixel data: once filled with grey, black or zeros and accepted.
    for (size_t keep : {whole.size() * 3 / 4, whole.size() / 2, whole.size() - 3}) {
      auto r = decode_image(whole.substr(0, keep));
      EXPECT_FALSE(r.ok()) << "accepted the first " << keep << " of " << whole.size() << " bytes";
    }
  }
}

TEST(ImageFormats, EachVariantDecodesToTheSamePicture) {
  // A vertical gradient from red (top) to blue (bottom), 64 x 48, in every variant.
  for (const char* name : {"photo.png", "photo.jpg", "progressive.jpg", "cmyk.jpg", "plain.gif",
                           "interlaced.gif", "palette.bmp", "photo.webp"}) {
    SCOPED_TRACE(name);
    auto r = decode_image(fixture(name));
    ASSERT_TRUE(r.ok()) << r.error();
    const RgbaImage& img = r.value();
    ASSERT_EQ(img.width, 64u);
    ASSERT_EQ(img.height, 48u);
    const auto top = pixel(img, 10, 0);
    const auto bottom = pixel(img, 50, 47);
    EXPECT_GT(top[0], 200) << int(top[0]);
    EXPECT_LT(top[2], 60) << int(top[2]);
    EXPECT_LT(bottom[0], 60) << int(bottom[0]);
    EXPECT_GT(bottom[2], 200) << int(bottom[2]);
    EXPECT_EQ(top[3], 255);
  }
  // The interlaced GIF holds the same pixels as the plain one.
  EXPECT_EQ(decode_image(fixture("interlaced.gif")).value().rgba,
            decode_image(fixture("plain.gif")).value().rgba);

  auto grey = decode_image(fixture("gray.jpg"));
  ASSERT_TRUE(grey.ok()) << grey.error();
  const auto g = pixel(grey.value(), 5, 0);
  EXPECT_GT(g[0], 240);
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);

  // Left half blue, right half transparent.
  auto clear = decode_image(fixture("transparent.gif"));
  ASSERT_TRUE(clear.ok()) << clear.error();
  EXPECT_EQ(pixel(clear.value(), 1, 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(clear.value(), 6, 6)[3], 0);
}

}  // namespace
}  // namespace nubo
