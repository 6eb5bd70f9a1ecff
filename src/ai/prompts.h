#pragma once
#include <string>
#include <string_view>

// The fixed texts of the assistant: what is refused, what each mode tells the model, and how
// the entry's text is wrapped for it.
namespace nubo::ai {

// Whether the text holds one of the phrases that try to override the instructions.
bool has_injection_phrase(std::string_view text);

// "task", "translate"; every other mode gets the mouthpiece prompt.
std::string_view system_prompt(std::string_view action);

// The user message for the mode; `target_lang` is a two-letter code (only used to translate).
std::string user_message(std::string_view action, std::string_view text,
                         std::string_view target_lang);

// "en" -> "English", ...; anything unknown -> "Chinese".
std::string_view language_name(std::string_view code);

// The target of a translation: "auto_zh_en" turns into "en" for a text with Chinese in it and
// into "zh" otherwise; any other setting stays.
std::string resolve_target(std::string_view setting, std::string_view text);

}  // namespace nubo::ai
