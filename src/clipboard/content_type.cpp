/*
 * Byte-level helpers for typing clipboard content: fixed extension lists matched at a path's end,
 * ASCII lower-casing for case-free matching, and an existence check that reports failures as false
 * rather than throwing.
 */
#include "clipboard/content_type.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace nubo {
namespace {

constexpr std::array<std::string_view, 6> kImageExtensions = {".png", ".jpg",  ".jpeg",
                                                              ".gif", ".bmp", ".webp"};
constexpr std::array<std::string_view, 7> kVideoExtensions = {".mp4", ".mkv", ".avi", ".mov",
                                                              ".wmv", ".flv", ".webm"};

// This is a linear scan of the list. ".jpeg" needs its own entry because ".jpg" is not its suffix.
template <size_t N>
bool ends_with_any(std::string_view path, const std::array<std::string_view, N>& endings) {
  for (auto e : endings) {
    if (path.ends_with(e)) return true;
  }
  return false;
}

}  // namespace

bool has_image_extension(std::string_view path) { return ends_with_any(path, kImageExtensions); }
bool has_video_extension(std::string_view path) { return ends_with_any(path, kVideoExtensions); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Other bytes, including UTF-8 sequences, pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool path_exists(std::string_view path) {
  // A NUL would silently shorten the path the system sees.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  // The error_code overload does not throw, so an unreadable path gives false.
  const auto st = std::filesystem::status(std::filesystem::path(path), ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace nubo
