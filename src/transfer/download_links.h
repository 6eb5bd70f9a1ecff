#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Download links and the header values of a download, as pure text rules.
namespace nubo::transfer {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX" (upper-case hex).
std::string encode_component(std::string_view text);

// The last component of a path, split at "/" or "\"; empty when the path ends with one.
std::string last_component(std::string_view path);

// "/download/<token>?name=<encoded last component of path>".
std::string download_link(std::string_view token, std::string_view path);

// Content-Disposition of a served file: inline for images and videos, attachment otherwise,
// with the plain name (quotes, backslashes and control characters replaced so the header
// stays valid) and the encoded UTF-8 name.
std::string content_disposition(std::string_view file_name, std::string_view media_type);

// The bytes a Range header asks for, for a file of `size` bytes. "bytes=A-B" gives A..B (B
// capped at the end), "bytes=A-" from A to the end, "bytes=-N" the last N bytes; anything else,
// or a start beyond the end, means the whole file.
struct ByteSpan {
  bool partial = false;
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
};
ByteSpan requested_range(std::string_view header, uint64_t size);

// Token forms: a new random UUID, "<ms>_<uuid>", "vid_<ms>_<uuid>".
std::string new_uuid();
std::string timed_token(std::string_view prefix = {});

}  // namespace nubo::transfer
