// Base64, the image codecs and the PNG data URLs built on them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "clipboard/data_urls.h"
#include "common/base64.h"
#include "common/image_codec.h"
#include "dib_builder.h"
#include "image_fixtures.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

using testing::Dib;

// N comes from the array type, so embedded zero bytes are part of the view.
template <size_t N>
std::string_view bytes_of(const unsigned char (&a)[N]) {
  return {reinterpret_cast<const char*>(a), N};
}

// A small image whose pixels differ in every channel, including fully transparent ones.
RgbaImage pattern_image(uint32_t w, uint32_t h) {
  RgbaImage img{w, h, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      img.rgba.push_back(static_cast<uint8_t>(x * 37 + y));
      img.rgba.push_back(static_cast<uint8_t>(y * 53 + x * 3));
      img.rgba.push_back(static_cast<uint8_t>((x ^ y) * 11));
      img.rgba.push_back(static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : x * 29 + y * 7));
    }
  }
  return img;
}

std::array<uint8_t, 4> pixel(const RgbaImage& img, uint32_t x, uint32_t y) {
  // y is widened to size_t before the multiply so that large images do not overflow 32 bits. For
  // width 9 the pixel (2, 1) starts at (1 * 9 + 2) * 4 = 44.
  const size_t i = (static_cast<size_t>(y) * img.width + x) * 4;
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string_view("\xFB\xFF\xBF", 3), "+/+/"},
  };
  // Each pair must both encode to the text and decode back to the bytes. The last pair uses the
  // two non-alphanumeric letters of the alphabet.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), plain);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLengthModulo3) {
  std::string bytes;
  // 131 is odd, so (i * 131) & 0xFF takes every byte value over 256 steps. Lengths 1 to 300 cover
  // each remainder modulo 3, so every padding form is tested.
  for (int i = 0; i < 300; ++i) {
    bytes += static_cast<char>((i * 131) & 0xFF);
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back.ok()) << i;
    ASSERT_EQ(back.value(), bytes) << i;
  }
}

TEST(Base64, RejectsAnythingButCanonicalPaddedText) {
  const std::string_view bad[] = {
      "Zm9",        // length not a multiple of 4
      "Zm9v\n",     // white space is not skipped
      "Zm 9",       // nor inside
      "Zm-v",       // URL-safe alphabet
      "Zm_v",
      "Zm9v====",   // too much padding
      "Z===",
      "====",
      "Zg=a",       // padding in the middle
      "Zm=v",
      "Zh==",       // unused bits not zero
      "Zm9=",
      std::string_view("Zm\0v", 4),
  };
  // Each rejection must come with a non-empty error message.
  for (auto text : bad) {
    auto r = base64_decode(text);
    EXPECT_FALSE(r.ok()) << "accepted: " << text;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(ImageCodec, PngEncodeThenDecodeGivesTheSamePixels) {
  // Sizes from 1x1 to 300x200, including odd widths.
  for (auto [w, h] : {std::pair{1u, 1u}, {7u, 5u}, {300u, 200u}}) {
    const RgbaImage img = pattern_image(w, h);
    auto png = encode_png(img);
    ASSERT_TRUE(png.ok()) << png.error();
    // The eight-byte PNG signature must open the output.
    EXPECT_EQ(png.value().substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto back = decode_image(png.value());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value().width, w);
    EXPECT_EQ(back.value().height, h);
    EXPECT_EQ(back.value().rgba, img.rgba) << w << "x" << h;
  }
}

TEST(ImageCodec, EncodeRejectsEmptyImagesAndShortBuffers) {
  EXPECT_FALSE(encode_png(RgbaImage{0, 0, {}}).ok());
  EXPECT_FALSE(encode_png(RgbaImage{0, 3, {}}).ok());
  EXPECT_FALSE(encode_png(RgbaImage{3, 0, {}}).ok());
  RgbaImage short_buffer = pattern_image(4, 4);
  short_buffer.rgba.pop_back();
  EXPECT_FALSE(encode_png(short_buffer).ok());
  // Huge dimensions must not turn into a small byte count.
  EXPECT_FALSE(encode_png(RgbaImage{0x80000000u, 0x80000000u, {1, 2, 3, 4}}).ok());
}

TEST(ImageCodec, DecodesTheFirstFrameOfAnAnimatedGif) {
  auto img = decode_image(bytes_of(testing::kAnimatedGif));
  ASSERT_TRUE(img.ok()) << img.error();
  ASSERT_EQ(img.value().width, 2u);
  ASSERT_EQ(img.value().height, 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 2; ++x)
      EXPECT_EQ(pixel(img.value(), x, y), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(ImageCodec, DecodesJpeg) {
  auto img = decode_image(bytes_of(testing::kSolidJpeg));
  ASSERT_TRUE(img.ok()) << img.error();
  ASSERT_EQ(img.value().width, 8u);
  ASSERT_EQ(img.value().height, 8u);
  const auto p = pixel(img.value(), 3, 5);
  // Lossy: near the original colour, always opaque.
  EXPECT_NEAR(p[0], 200, 4);
  EXPECT_NEAR(p[1], 100, 4);
  EXPECT_NEAR(p[2], 50, 4);
  EXPECT_EQ(p[3], 255);
}

TEST(ImageCodec, DecodesWebpStillAndAnimated) {
  auto still = decode_image(bytes_of(testing::kStillWebp));
  ASSERT_TRUE(still.ok()) << still.error();
  ASSERT_EQ(still.value().width, 3u);
  ASSERT_EQ(still.value().height, 2u);
  // An alpha of 127 checks that partial transparency survives decoding, not just 0 and 255.
  EXPECT_EQ(pixel(still.value(), 0, 0), (std::array<uint8_t, 4>{10, 20, 30, 127}));
  EXPECT_EQ(pixel(still.value(), 2, 1), (std::array<uint8_t, 4>{250, 0, 0, 255}));
  EXPECT_EQ(pixel(still.value(), 1, 0)[3], 0);

  auto anim = decode_image(bytes_of(testing::kAnimatedWebp));
  ASSERT_TRUE(anim.ok()) << anim.error();
  ASSERT_EQ(anim.value().width, 2u);
  EXPECT_EQ(pixel(anim.value(), 1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST(ImageCodec, DecodesBmpFiles) {
  // 2x2, 24 bits, bottom-up: stored rows are bottom (blue, white) then top (red, green).
  Dib dib{.width = 2, .height = 2, .bpp = 24};
  dib.rows = std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8) +
             std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8);
  auto img = decode_image(testing::bmp_file(dib));
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(pixel(img.value(), 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(img.value(), 1, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(img.value(), 0, 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(img.value(), 1, 1), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

TEST(ImageCodec, RejectsDataThatIsNoSupportedImage) {
  const std::string png = encode_png(pattern_image(16, 16)).value();
  // A TGA header: stb_image could read it, but TGA is not one of the accepted formats.
  const std::string tga("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x20\x08"
                        "\x01\x02\x03\x04",
                        22);
  // The cases: empty input, text, the first half of a valid PNG, a WebP header followed by
  // garbage, and a TGA.
  const std::string cases[] = {
      "",
      "hello, world",
      png.substr(0, png.size() / 2),
      std::string("RIFF\x10\x00\x00\x00WEBPVP8 garbage", 24),
      tga,
  };
  for (const auto& bytes : cases) {
    auto r = decode_image(bytes);
    EXPECT_FALSE(r.ok()) << "decoded " << bytes.size() << " bytes";
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// The PNG inside a data URL, decoded back to pixels.
RgbaImage data_url_pixels(const std::string& url) {
  EXPECT_TRUE(url.starts_with("data:image/png;base64,")) << url.substr(0, 40);
  auto png = base64_decode(std::string_view(url).substr(kPngDataUrlPrefix.size()));
  EXPECT_TRUE(png.ok());
  auto img = decode_image(png.ok() ? png.value() : "");
  EXPECT_TRUE(img.ok());
  return img.ok() ? img.value() : RgbaImage{};
}

TEST(DataUrls, PixelsBecomeAPngDataUrlOfTheSamePixels) {
  const RgbaImage img = pattern_image(9, 4);
  auto url = pixels_to_data_url(img);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(data_url_pixels(url.value()).rgba, img.rgba);
  EXPECT_FALSE(pixels_to_data_url(RgbaImage{}).ok());
}

TEST(DataUrls, ImageFilesAreReencodedAsPng) {
  testing::TempDir dir;
  // Writes the bytes to a file of that name in the temporary folder and returns the file's path.
  const auto write = [&](const std::string& name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  // The upper-case extension is accepted; the GIF's first frame becomes a 2-pixel-wide PNG.
  auto gif = image_file_to_data_url(write("anim.GIF", bytes_of(testing::kAnimatedGif)));
  ASSERT_TRUE(gif.ok()) << gif.error();
  const RgbaImage from_gif = data_url_pixels(gif.value());
  EXPECT_EQ(from_gif.width, 2u);
  EXPECT_EQ(pixel(from_gif, 1, 1), (std::array<uint8_t, 4>{255, 0, 0, 255}));

  // The format comes from the data, not the name.
  auto webp = image_file_to_data_url(write("really-webp.png", bytes_of(testing::kStillWebp)));
  ASSERT_TRUE(webp.ok()) << webp.error();
  EXPECT_EQ(pixel(data_url_pixels(webp.value()), 0, 0), (std::array<uint8_t, 4>{10, 20, 30, 127}));

  // Text, an empty file, a missing file and a folder are all refused.
  EXPECT_FALSE(image_file_to_data_url(write("text.png", "not an image")).ok());
  EXPECT_FALSE(image_file_to_data_url(write("empty.png", "")).ok());
  EXPECT_FALSE(image_file_to_data_url(dir / "missing.png").ok());
  std::filesystem::create_directory(dir / "folder.png");
  EXPECT_FALSE(image_file_to_data_url(dir / "folder.png").ok());
}

}  // namespace
}  // namespace nubo
