// Content types, classification of captured text, and previews.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "clipboard/classify_text.h"
#include "clipboard/content_type.h"
#include "clipboard/make_preview.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

// Each case gives a path and whether it should count as an image and as a video; only the final
// bytes are compared, so ".png" alone matches while "png" without its dot, "b.png.txt" and
// upper-case "b.PNG" do not.
TEST(ContentType, ExtensionsAreComparedOnTheLastBytesCaseSensitively) {
  const std::tuple<std::string_view, bool, bool> cases[] = {
      {"/a/b.png", true, false},  {"b.jpg", true, false},     {"b.jpeg", true, false},
      {"b.gif", true, false},     {"b.bmp", true, false},     {"b.webp", true, false},
      {"b.PNG", false, false},    {"b.png.txt", false, false}, {"png", false, false},
      {".png", true, false},      {"v.mp4", false, true},     {"v.mkv", false, true},
      {"v.avi", false, true},     {"v.mov", false, true},     {"v.wmv", false, true},
      {"v.flv", false, true},     {"v.webm", false, true},    {"v.MP4", false, false},
      {"", false, false},
  };
  for (const auto& [path, image, video] : cases) {
    EXPECT_EQ(has_image_extension(path), image) << path;
    EXPECT_EQ(has_video_extension(path), video) << path;
  }
  // Only the bytes A to Z are lowered; the two-byte UTF-8 letters Ü and ï pass through unchanged.
  EXPECT_EQ(ascii_lower("C:\\Clips\\Ünïcode.MP4"), "c:\\clips\\Ünïcode.mp4");
}

// Moves into a folder for the scope, so relative paths resolve there.
class ScopedCwd {
 public:
  // old_ is set from the current folder in the initialiser list, before the body moves away from
  // it; if the move throws, the object is never built and the folder stays as it was.
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ClassifyText, RulesApplyInOrder) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "text"},
      {"hello world", "text"},
      {"a { without close", "text"},
      {"} reversed {", "code"},
      {"int main() { return 0; }", "code"},
      {"import os", "code"},
      {"const x = 1", "code"},
      {"imports", "text"},            // the trailing space is part of the keyword
      {"constant", "text"},
      {"http://example.com/{id}", "code"},  // braces win over the link
      {"http://example.com", "url"},
      {"https://example.com/a b", "url"},
      {"http", "url"},
      {"www.", "url"},
      {"www", "text"},                // three bytes
      {"wwwx.example", "text"},
      {"Http://example.com", "text"},  // case-sensitive
      {" http://example.com", "text"},
      {"/definitely/not/here/x.mp4", "text"},
      {"no slash but long", "text"},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(classify_text(text), type) << text;
}

// An existing path that contains a slash is a file, a folder included; it is a video when its
// lower-cased extension is a video one.
TEST(ClassifyText, ExistingPathsBecomeFilesOrVideos) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "sub folder");
  for (const char* name : {"notes.txt", "clip.MP4", "movie.webm", "plain"}) {
    std::ofstream(dir / name) << "x";
  }
  std::ofstream(dir / "sub folder" / "inner.txt") << "x";
  // A back slash is an ordinary character in a Linux name, but still counts as a separator hint.
  std::ofstream(dir / "back\\slash") << "x";

  const std::string root = dir.path().string();
  const std::pair<std::string, std::string_view> absolute[] = {
      {root + "/notes.txt", "file"},
      {root + "/sub folder", "file"},
      {root + "/", "file"},
      {root + "/clip.MP4", "video"},  // lower-cased before the extension test
      {root + "/movie.webm", "video"},
      {root + "/missing.txt", "text"},
      {root + "/notes.txt\n" + root + "/plain", "text"},  // a list is not one path
      {root + "/notes.txt ", "text"},                     // used unchanged, not trimmed
  };
  for (const auto& [text, type] : absolute) EXPECT_EQ(classify_text(text), type) << text;

  // Declared after dir, so it is destroyed first and the old folder is current again before the
  // temporary one goes away; from here on, relative cases resolve inside dir.
  ScopedCwd cwd(dir.path());
  const std::pair<std::string_view, std::string_view> relative[] = {
      {"sub folder/inner.txt", "file"},
      {"./clip.MP4", "video"},
      {"back\\slash", "file"},
      {"notes.txt", "text"},  // exists, but has no slash
      {"sub folder/missing", "text"},
  };
  for (const auto& [text, type] : relative) EXPECT_EQ(classify_text(text), type) << text;
}

TEST(ClassifyText, TextThatCannotBeAPathIsNotLookedUp) {
  testing::TempDir dir;
  std::ofstream(dir / "a") << "x";
  // An embedded NUL must not shorten the path to one that exists.
  const std::string with_nul = (dir / "a").string() + std::string("\0/extra", 7);
  EXPECT_EQ(classify_text(with_nul), "text");
  // Any run of slashes names the root folder, yet 100000 of them must still come back as text.
  EXPECT_EQ(classify_text(std::string(100000, '/')), "text");
}

// Concatenates n copies of unit; an n of 0 gives an empty string.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Previews hold 100 characters; longer content keeps 97 and adds "...". For 30 copies of "line\n"
// (150 characters) that is 19 whole lines of 5 (95) plus "li"; for 101 Han characters, 303 bytes,
// it is 97 characters or 291 bytes. The image type ignores its content.
TEST(MakePreview, CutsByCharactersNotBytes) {
  const std::string ascii100 = repeat("a", 100);
  const std::string han100 = repeat("字", 100);    // 3 bytes each
  const std::string emoji100 = repeat("😀", 100);  // 4 bytes each
  const std::tuple<std::string_view, std::string, std::string> cases[] = {
      {"text", "", ""},
      {"text", "short", "short"},
      {"text", ascii100, ascii100},
      {"text", ascii100 + "b", repeat("a", 97) + "..."},
      {"code", han100, han100},
      {"code", han100 + "字", repeat("字", 97) + "..."},
      {"url", emoji100 + "x", repeat("😀", 97) + "..."},
      {"file", repeat("é", 98) + "\n\n", repeat("é", 98) + "\n\n"},  // line breaks stay
      {"text", repeat("line\n", 30), repeat("line\n", 19) + "li..."},
      {"image", "data:image/png;base64,AAAA", "[Image Content]"},
      {"image", "", "[Image Content]"},
  };
  for (const auto& [type, content, preview] : cases) {
    EXPECT_EQ(make_preview(type, content), preview) << type << ": " << content.size() << " bytes";
  }
}

}  // namespace
}  // namespace nubo
