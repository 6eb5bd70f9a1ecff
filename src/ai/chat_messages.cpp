/*
 * Builds the JSON bodies and headers for the chat-completions endpoint and reads its reply.
 * chat_body and ping_body produce what http_post sends with chat_headers. parse_chat_response is
 * strict about member types but treats absent or null members as no answer, leaving the empty case
 * to the caller.
 */
#include "ai/chat_messages.h"

#include <algorithm>

#include "common/json_input.h"

namespace nubo::ai {
namespace {

constexpr int64_t kMaxTokens = 2000;
// With thinking on, max_tokens is the budget plus this headroom when that exceeds 2000: a budget
// of 1024 gives 2524, and 4096 gives 5596.
constexpr int64_t kThinkingHeadroom = 1500;

Json message(std::string_view role, std::string_view content) {
  Json m = Json::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

// A member that may be missing or null, else must be a string.
Result<std::optional<std::string>> optional_text(const Json& obj, const char* key,
                                                 const char* where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return Error{std::string("invalid type: ") + it->type_name() + " for `" + key + "` in " +
                 where + ", expected a string"};
  }
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

Json chat_body(const AiProfile& profile, std::string_view system, std::string_view user,
               int32_t thinking_budget, bool mouthpiece) {
  Json body = Json::object();
  body["model"] = profile.model;
  body["messages"] = Json::array({message("system", system), message("user", user)});
  int64_t max_tokens = kMaxTokens;
  if (profile.enable_thinking) {
    body["enable_thinking"] = true;
    body["thinking_budget"] = thinking_budget;
    // Widened to 64 bits so a budget near the int32 maximum plus the headroom cannot overflow.
    max_tokens = std::max<int64_t>(kMaxTokens, int64_t{thinking_budget} + kThinkingHeadroom);
  }
  body["max_tokens"] = max_tokens;
  body["temperature"] = 0.7;
  // Only mouthpiece requests get a presence penalty.
  body["presence_penalty"] = mouthpiece ? 0.6 : 0.0;
  return body;
}

Json ping_body(std::string_view model) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = Json::array({message("user", "ping")});
  // A single output token keeps the check's answer to one token.
  body["max_tokens"] = 1;
  return body;
}

std::vector<std::string> chat_headers(std::string_view api_key, std::string_view referer) {
  std::vector<std::string> h;
  // The key goes in verbatim; callers refuse keys with control bytes before this is built.
  h.push_back("Authorization: Bearer " + std::string(api_key));
  if (!referer.empty()) h.push_back("HTTP-Referer: " + std::string(referer));
  h.push_back("X-Title: " + std::string(kTitle));
  h.push_back("Content-Type: application/json");
  return h;
}

Result<ChatAnswer> parse_chat_response(std::string_view body) {
  // Depth-limited: the endpoint's answer is outside input like any other.
  auto parsed = parse_json(body);
  if (!parsed) return Error{parsed.error()};
  const Json doc = std::move(parsed).value();
  if (!doc.is_object()) {
    return Error{std::string("invalid type: ") + doc.type_name() + ", expected an object"};
  }
  ChatAnswer out;
  auto choices = doc.find("choices");
  // No choices is an empty answer, not an error; call_ai then reports an empty response.
  if (choices == doc.end() || choices->is_null()) return out;
  if (!choices->is_array()) {
    return Error{std::string("invalid type: ") + choices->type_name() +
                 " for `choices`, expected an array"};
  }
  // Every element is type-checked although only the first is read, so a non-object later in the
  // list fails the parse.
  for (const Json& choice : *choices) {
    if (!choice.is_object()) {
      return Error{std::string("invalid type: ") + choice.type_name() +
                   " in `choices`, expected an object"};
    }
  }
  if (choices->empty()) return out;
  const Json& first = choices->front();
  auto msg = first.find("message");
  if (msg == first.end() || msg->is_null()) return out;
  if (!msg->is_object()) {
    return Error{std::string("invalid type: ") + msg->type_name() +
                 " for `message`, expected an object"};
  }
  // The role is only type-checked; its value is not kept.
  auto role = optional_text(*msg, "role", "`message`");
  if (!role) return Error{role.error()};
  auto content = optional_text(*msg, "content", "`message`");
  if (!content) return Error{content.error()};
  auto reasoning = optional_text(*msg, "reasoning_content", "`message`");
  if (!reasoning) return Error{reasoning.error()};
  out.content = std::move(content).value();
  out.reasoning = std::move(reasoning).value();
  return out;
}

}  // namespace nubo::ai
