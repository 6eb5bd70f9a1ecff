#include "clipboard/make_preview.h"

#include "clipboard/content_type.h"

namespace nubo {
namespace {

constexpr size_t kPreviewChars = 100;
constexpr size_t kCutChars = 97;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset where character number `n` starts, or npos when the text has at most n
// characters. Characters are counted by their lead bytes, so a cut never splits one.
size_t offset_of_char(std::string_view text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (count == n) return i;
    ++count;
  }
  return std::string_view::npos;
}

}  // namespace

std::string make_preview(std::string_view type, std::string_view content) {
  if (type == content_type::kImage) return "[Image Content]";
  if (offset_of_char(content, kPreviewChars) == std::string_view::npos) {
    return std::string(content);
  }
  std::string preview(content.substr(0, offset_of_char(content, kCutChars)));
  preview += "...";
  return preview;
}

}  // namespace nubo
