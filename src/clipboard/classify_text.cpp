/*
 * Applies ordered substring and prefix tests to captured text; the first test that matches
 * decides, and text is the fallback.
 */
#include "clipboard/classify_text.h"

#include "clipboard/content_type.h"

namespace nubo {

std::string_view classify_text(std::string_view text) {
  using namespace content_type;
  const auto contains = [&](std::string_view what) {
    return text.find(what) != std::string_view::npos;
  };
  if (contains("{") && contains("}")) return kCode;
  if (contains("import ") || contains("const ")) return kCode;
  if (text.empty()) return kText;
  if (text.size() >= 4 && (text.starts_with("http") || text.starts_with("www."))) return kUrl;
  // A separator alone is not enough: the path must exist, and a video is told by its lower-cased
  // extension.
  if ((contains("\\") || contains("/")) && path_exists(text)) {
    return has_video_extension(ascii_lower(text)) ? kVideo : kFile;
  }
  return kText;
}

}  // namespace nubo
