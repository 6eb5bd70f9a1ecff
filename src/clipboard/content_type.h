#pragma once
#include <string>
#include <string_view>

namespace nubo {

// The values of ClipboardEntry::content_type.
namespace content_type {
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kFile = "file";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kVideo = "video";
}  // namespace content_type

// Case-sensitive tests on the last bytes of a path; lower-case first where case must not matter.
bool has_image_extension(std::string_view path);  // .png .jpg .jpeg .gif .bmp .webp
bool has_video_extension(std::string_view path);  // .mp4 .mkv .avi .mov .wmv .flv .webm

// Lower-cases ASCII letters only; enough for comparing the ASCII extensions above.
std::string ascii_lower(std::string_view text);

// True when the text, used unchanged as a path, names something whose metadata can be read.
bool path_exists(std::string_view path);

}  // namespace nubo
