#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_settings.h"
#include "common/json.h"
#include "common/result.h"

// The chat-completions exchange: what goes out and what is read back.
namespace nubo::ai {

inline constexpr std::string_view kTitle = "Nubo Clipboard";

// The request body, members in the order the endpoint documents them.
Json chat_body(const AiProfile& profile, std::string_view system, std::string_view user,
               int32_t thinking_budget, bool mouthpiece);
// The connection check's one-token request.
Json ping_body(std::string_view model);
// Authorization, HTTP-Referer (left out when `referer` is empty), X-Title, JSON content type.
std::vector<std::string> chat_headers(std::string_view api_key, std::string_view referer);

// The first choice's message; both members absent when there is no choice or no message.
struct ChatAnswer {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
};
// Only `choices[].message.{content,reasoning_content}` are read; any member may be missing or
// null. The error is the parser's description of what did not fit.
Result<ChatAnswer> parse_chat_response(std::string_view body);

}  // namespace nubo::ai
