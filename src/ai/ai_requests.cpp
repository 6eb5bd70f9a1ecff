/*
 * Turns one entry's text into an AI answer, and checks whether an endpoint answers at all. call_ai
 * refuses injection phrases, cuts the text, reads the settings and picks the profile under the
 * database lock, then posts with no lock held. It maps each transport stage to its own error,
 * parses and cleans the answer and, with persistence on, writes it back and announces it.
 * check_ai_connectivity shares the header check, the transport and the stage mapping, but reads
 * only the status. Every text that came from the endpoint or the transfer is masked for the key
 * before it leaves.
 */
#include "ai/ai_requests.h"

#include <cstdio>
#include <optional>

#include "ai/ai_settings.h"
#include "ai/answer_text.h"
#include "ai/chat_messages.h"
#include "ai/http_post.h"
#include "ai/prompts.h"
#include "ai/unicode_text.h"
#include "common/text.h"
#include "core/app_state.h"
#include "core/build_config.h"

namespace nubo::ai {
namespace {

// Counted in characters, not bytes: 2500 Chinese characters (7500 bytes) are cut to the first 2000
// (6000 bytes) and sent. Longer input is shortened rather than refused.
constexpr size_t kMaxInputChars = 2000;

// A key that would break out of its header line is refused rather than sent.
bool usable_in_header(std::string_view key) {
  for (char c : key) {
    // Control bytes (CR, LF, tab and the rest below 0x20) and DEL refuse the key. Bytes from 0x80
    // up pass, so a UTF-8 key is allowed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Sends the request; the failure texts of the transport stages are the caller's to word.
HttpOutcome post_json(std::string url, const Json& body, std::string_view api_key,
                      const AiEndpointConfig& config) {
  HttpPost post;
  post.url = std::move(url);
  post.headers = chat_headers(api_key, config.referer);
  post.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  post.timeout = config.timeout;
  return http_post(post);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

AiEndpointConfig AiEndpointConfig::from_build() {
  AiEndpointConfig c;
  c.default_base_url = build::kDefaultAiBaseUrl;
  c.referer = build::kProjectUrl;
  return c;
}

Result<std::string> call_ai(AppState& app, int64_t id, std::string_view content,
                            std::string_view action, const AiEndpointConfig& config) {
  // The check runs on the whole content before it is cut, so a phrase past the 2000th character
  // still refuses the request.
  if (has_injection_phrase(content)) return Error{"Input contains potential injection keywords"};
  const std::string text = first_chars(content, kMaxInputChars);

  AiSettings settings;
  {
    // The lock lives only in this block, so it is released before the network exchange.
    auto db = app.db.lock();
    auto read = read_ai_settings(*db, action);
    if (!read) return Error{read.error()};
    settings = std::move(read).value();
  }
  const AiProfile profile =
      choose_profile(settings.profiles, settings.profile_id, config.default_base_url);
  if (profile.api_key.empty()) return Error{"AI API Key is not set in settings."};
  const std::string& key = profile.api_key;
  // Error texts reach the page and the logs: what the endpoint or the transfer said may carry
  // the key (a provider echoing the Authorization header), so it is masked there.
  auto hide = [&key](std::string_view said) { return mask_secret(std::string(said), key); };

  const std::string target = resolve_target(settings.target_lang, text);
  const bool mouthpiece = action == "mouthpiece";
  const Json body = chat_body(profile, system_prompt(action), user_message(action, text, target),
                              settings.thinking_budget, mouthpiece);
  const std::string url = profile.base_url + "/chat/completions";

  if (profile.base_url.empty()) return Error{"Request failed: no endpoint address is set"};
  if (!usable_in_header(key)) {
    return Error{"Request failed: the API key holds a line break or another control character"};
  }
  const HttpOutcome reply = post_json(url, body, key, config);
  using Stage = HttpOutcome::Stage;
  // Order matters. Stages without a response come first, and any non-2xx status then wins over a
  // broken body. A 500 whose body broke off reports the status with "Unknown error"; a broken body
  // is only reported after a 2xx.
  if (reply.stage == Stage::NoClient) return Error{"Client creation failed: " + hide(reply.error)};
  if (reply.stage == Stage::Transport) return Error{"Request failed: " + hide(reply.error)};
  if (!is_success(reply.status)) {
    return Error{"AI API error: " + hide(url) + " - " +
                 (reply.stage == Stage::Done ? hide(reply.body) : std::string("Unknown error"))};
  }
  if (reply.stage == Stage::Body) return Error{"Failed to read response body: " + hide(reply.error)};

  auto parsed = parse_chat_response(reply.body);
  if (!parsed) {
    return Error{"Failed to parse response: " + hide(parsed.error()) + " | Body: " + hide(reply.body)};
  }
  if (parsed.value().reasoning) {
    std::printf("[AI Reasoning] %s\n", hide(*parsed.value().reasoning).c_str());
    std::fflush(stdout);
  }
  // A missing or null content becomes empty and is reported as an empty response, like a blank
  // one.
  std::string answer = trim(parsed.value().content.value_or(""));
  if (answer.empty()) return Error{"AI returned an empty response. Raw Body: " + hide(reply.body)};

  if (mouthpiece) {
    // Only a wrapped answer is changed. An answer that is just a quote pair, such as "" or “ ”, is
    // an error rather than an empty result.
    if (auto inner = unwrap_quotes(answer)) {
      if (inner->empty()) {
        return Error{"AI response became empty after cleaning. Original: " + hide(answer)};
      }
      answer = std::move(*inner);
    }
  }

  // A follow-up question is not a result: the entry keeps its text until the user answers.
  if (settings.persistent && !is_follow_up_question(answer)) {
    std::optional<ClipboardEntry> updated;
    {
      auto db = app.db.lock();
      if (Status s = db->update_content(id, answer, answer_preview(answer)); !s) {
        return Error{s.error()};
      }
      auto entry = db->get_entry(id);
      // A read error or a vanished entry only skips the event; the answer is still returned.
      if (entry && entry.value()) updated = std::move(*entry.value());
    }
    if (updated) app.events.emit("clipboard-updated", to_json(std::move(*updated)));
  }
  return answer;
}

Result<std::string> check_ai_connectivity(std::string_view base_url, std::string_view api_key,
                                          std::string_view model,
                                          const AiEndpointConfig& config) {
  // There is no emptiness check here: an empty key is sent as a bare Bearer header, and masking
  // leaves texts unchanged for it.
  const std::string key(api_key);
  auto hide = [&key](std::string_view said) { return mask_secret(std::string(said), key); };
  if (!usable_in_header(key)) {
    return Error{"Network Error: the API key holds a line break or another control character"};
  }
  const HttpOutcome reply =
      post_json(std::string(base_url) + "/chat/completions", ping_body(model), key, config);
  using Stage = HttpOutcome::Stage;
  if (reply.stage == Stage::NoClient) return Error{"Client creation failed: " + hide(reply.error)};
  if (reply.stage == Stage::Transport) return Error{"Network Error: " + hide(reply.error)};
  // Only the status is read, so a 2xx whose body broke off (the Body stage) still counts as
  // success.
  if (is_success(reply.status)) return std::string("success");
  return Error{"HTTP " + status_text(reply.status) + " - " +
               (reply.stage == Stage::Done ? hide(reply.body) : std::string("Unknown error"))};
}

}  // namespace nubo::ai
