// File lists on the X11 clipboard: text/uri-list and x-special/gnome-copied-files.
#include <gtest/gtest.h>

#include "platform/linux/clipboard_x11_formats.h"

namespace nubo::platform::x11 {
namespace {

using Paths = std::vector<std::string>;

// CRLF or bare LF both work, comments and blank lines are skipped, and only an empty or localhost
// host counts. Invalid UTF-8, a cut escape, %00 and relative URIs are dropped. The 26 bytes cover
// 11 + NUL + 14, but parsing stops at the NUL.
TEST(UriListTest, ParsesLocalFilesOnly) {
  const std::pair<std::string, Paths> cases[] = {
      {"file:///a/b.txt\r\nfile:///c\r\n", {"/a/b.txt", "/c"}},
      {"file:///a\nfile:///b", {"/a", "/b"}},                       // bare LF, no final break
      {"# comment\r\nfile:///a\r\n\r\n", {"/a"}},                   // comments, blank lines
      {"file://localhost/x", {"/x"}},
      {"FILE:///upper", {"/upper"}},
      {"file://otherhost/x\r\nhttps://example.com/y\r\n", {}},     // not here, not files
      {"file:///sp%20ace/%C3%BC%23.txt", {"/sp ace/ü#.txt"}},
      {"file:///bad%FF\r\nfile:///cut%2\r\nfile:///nul%00x\r\nfile:///ok", {"/ok"}},
      {"file:relative\r\nfile:///ok", {"/ok"}},
      {std::string("file:///a\r\n\0file:///hidden", 26), {"/a"}},  // data ends at a NUL
  };
  for (const auto& [data, expected] : cases) {
    EXPECT_EQ(parse_uri_list(data), expected) << data;
  }
}

// The first line must be the action line ("copy" or "cut"). Without it, or on empty input, the
// result is an empty list.
TEST(UriListTest, GnomeCopiedFilesNeedsTheActionLine) {
  EXPECT_EQ(parse_gnome_copied_files("copy\nfile:///a\nfile:///b%20c"), (Paths{"/a", "/b c"}));
  EXPECT_EQ(parse_gnome_copied_files("cut\nfile:///a\n"), Paths{"/a"});
  EXPECT_EQ(parse_gnome_copied_files("file:///a\nfile:///b"), Paths{});
  EXPECT_EQ(parse_gnome_copied_files(""), Paths{});
}

// Space, %, non-ASCII letters, # and ? must all be encoded so that both list forms read back to
// the same paths.
TEST(UriListTest, WrittenListsReadBackToTheSamePaths) {
  const Paths paths = {"/plain", "/with space/and%percent", "/ü/日本/#hash?q", "/a+b;c=d"};
  const std::string list = make_uri_list(paths);
  EXPECT_EQ(list.find(' '), std::string::npos);
  EXPECT_EQ(parse_uri_list(list), paths);
  EXPECT_EQ(parse_gnome_copied_files(make_gnome_copied_files(paths)), paths);
  EXPECT_EQ(file_uri("/a b"), "file:///a%20b");
}

}  // namespace
}  // namespace nubo::platform::x11
