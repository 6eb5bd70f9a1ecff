#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nubo::ai {

// A mouthpiece answer wrapped once in "", '' or “” (at least two characters) comes back
// without the pair, trimmed; none when the answer is not wrapped.
std::optional<std::string> unwrap_quotes(std::string_view answer);

// The entry's preview after an answer: its first 100 characters and "..." when longer, line
// feeds turned into blanks.
std::string answer_preview(std::string_view answer);

// An answer of the form "[[QUESTION:...]]": the model asks the user for more instead of
// answering.
bool is_follow_up_question(std::string_view answer);

}  // namespace nubo::ai
