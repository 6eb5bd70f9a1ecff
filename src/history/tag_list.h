#pragma once
#include <string>
#include <string_view>
#include <vector>

// Tags are stored as the compact JSON text of the list, in its order.
namespace nubo {

std::string tags_to_json(const std::vector<std::string>& tags);
// Anything that is not a JSON array of strings reads as no tags.
std::vector<std::string> parse_tags(std::string_view text);
// LIKE pattern that finds rows whose stored tag text holds this tag as a JSON string. Callers
// confirm the match on the parsed list, since LIKE also matches wider texts.
std::string tag_like_pattern(const std::string& tag);

}  // namespace nubo
