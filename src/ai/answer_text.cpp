/*
 * Cleans and classifies model answers: strips one outer quote pair, builds the entry's short
 * preview and spots follow-up questions.
 */
#include "ai/answer_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ai/unicode_text.h"
#include "common/text.h"

namespace nubo::ai {

std::optional<std::string> unwrap_quotes(std::string_view answer) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs = {{
      {"\"", "\""},
      {"'", "'"},
      {"\u201C", "\u201D"},
  }};
  // Counted in characters, so a lone " cannot serve as both the opening and the closing quote.
  if (char_count(answer) < 2) return std::nullopt;
  for (auto [open, close] : kPairs) {
    if (answer.size() >= open.size() + close.size() && answer.starts_with(open) &&
        answer.ends_with(close)) {
      return trim(answer.substr(open.size(), answer.size() - open.size() - close.size()));
    }
  }
  return std::nullopt;
}

std::string answer_preview(std::string_view answer) {
  constexpr size_t kPreviewChars = 100;
  const bool long_answer = char_count(answer) > kPreviewChars;
  std::string out = long_answer ? first_chars(answer, kPreviewChars) : std::string(answer);
  // Only line feeds are replaced; a carriage return stays.
  std::replace(out.begin(), out.end(), '\n', ' ');
  if (long_answer) out += "...";
  return out;
}

bool is_follow_up_question(std::string_view answer) {
  const std::string t = trim(answer);
  // 13 is the length of "[[QUESTION:" plus "]]", so the two markers cannot overlap;
  // "[[QUESTION:]]" itself qualifies.
  return t.starts_with("[[QUESTION:") && t.ends_with("]]") && t.size() >= 13;
}

}  // namespace nubo::ai
