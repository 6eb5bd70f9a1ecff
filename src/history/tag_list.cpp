#include "history/tag_list.h"

#include "common/json.h"
#include "common/json_input.h"

namespace nubo {

std::string tags_to_json(const std::vector<std::string>& tags) {
  try {
    return Json(tags).dump();
  } catch (const Json::exception&) {
    return "[]";
  }
}

std::vector<std::string> parse_tags(std::string_view text) {
  // A flat list: anything nested is refused before it is built.
  const auto j = parse_json(text, /*max_depth=*/1);
  std::vector<std::string> out;
  if (!j || !j.value().is_array()) return out;
  for (const auto& item : j.value()) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string tag_like_pattern(const std::string& tag) {
  // The tag as it appears in the stored JSON text, escapes included, so that tags holding a
  // quote or a backslash are found too.
  std::string quoted;
  try {
    quoted = Json(tag).dump();
  } catch (const Json::exception&) {
    quoted = "\"" + tag + "\"";
  }
  return "%" + quoted + "%";
}

}  // namespace nubo
