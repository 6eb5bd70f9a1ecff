/*
 * Reads a mode's AI settings from the settings table with fixed fallbacks, picks one profile from
 * the stored JSON list and parses the thinking budget. read_ai_settings only collects raw strings;
 * choose_profile and parse_thinking_budget turn them into values. A malformed list or budget
 * therefore falls back to defaults instead of failing.
 */
#include "ai/ai_settings.h"

#include <charconv>

#include "common/json.h"
#include "history/database.h"

namespace nubo::ai {
namespace {

// Defaults come first, then each member is replaced only when present with the right type; a
// present but empty baseUrl does replace the default. enableThinking is on only for JSON true, so
// "true" or 1 leave it off.
AiProfile profile_from(const Json& p, std::string_view default_base_url) {
  AiProfile out;
  out.base_url = std::string(default_base_url);
  out.model = std::string(kDefaultModel);
  if (!p.is_object()) return out;
  if (auto it = p.find("baseUrl"); it != p.end() && it->is_string()) {
    out.base_url = it->get<std::string>();
  }
  if (auto it = p.find("model"); it != p.end() && it->is_string()) out.model = it->get<std::string>();
  if (auto it = p.find("apiKey"); it != p.end() && it->is_string()) {
    out.api_key = it->get<std::string>();
  }
  if (auto it = p.find("enableThinking"); it != p.end()) out.enable_thinking = *it == Json(true);
  return out;
}

}  // namespace

Result<AiSettings> read_ai_settings(Database& db, std::string_view action) {
  AiSettings s;
  // A missing row gives the fallback; a database error ends the whole read with that error.
  auto read = [&](std::string_view key, std::string fallback) -> Result<std::string> {
    auto v = db.get_setting(key);
    if (!v) return Error{v.error()};
    return v.value() ? *v.value() : fallback;
  };
  auto id = read("ai_assigned_profile_" + std::string(action), "default");
  if (!id) return Error{id.error()};
  auto profiles = read("ai_profiles", "[]");
  if (!profiles) return Error{profiles.error()};
  auto lang = read("ai_target_lang", "zh");
  if (!lang) return Error{lang.error()};
  auto persistent = read("app.persistent", "true");
  if (!persistent) return Error{persistent.error()};
  auto budget = db.get_setting("ai_thinking_budget");
  if (!budget) return Error{budget.error()};

  s.profile_id = std::move(id).value();
  s.profiles = std::move(profiles).value();
  s.target_lang = std::move(lang).value();
  // Only the exact text "true" keeps persistence on; "1" or "TRUE" turn it off.
  s.persistent = persistent.value() == "true";
  s.thinking_budget = parse_thinking_budget(budget.value() ? std::optional<std::string_view>(
                                                                 *budget.value())
                                                           : std::nullopt);
  return s;
}

AiProfile choose_profile(std::string_view profiles_json, std::string_view profile_id,
                         std::string_view default_base_url) {
  // Without exceptions, malformed text parses to a discarded value. That value is not an array, so
  // it gives the no-profile case.
  const Json list = Json::parse(profiles_json, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array() || list.empty()) {
    AiProfile none;
    none.base_url = std::string(default_base_url);
    return none;
  }
  for (const Json& p : list) {
    if (!p.is_object()) continue;
    auto id = p.find("id");
    if (id != p.end() && id->is_string() && id->get<std::string>() == profile_id) {
      return profile_from(p, default_base_url);
    }
  }
  // With no id match the first element is used even when it is not an object; it then yields only
  // defaults with an empty key.
  return profile_from(list.front(), default_base_url);
}

int32_t parse_thinking_budget(std::optional<std::string_view> text) {
  if (!text) return kMinThinkingBudget;
  std::string_view s = *text;
  // from_chars takes a "-" but not a "+".
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return kMinThinkingBudget;
  }
  int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // This covers "", a lone "+", trailing text such as "2048 " and values outside int32 range; each
  // gives 1024.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return kMinThinkingBudget;
  // 500 becomes 1024; 4096 stays 4096.
  return value <= kMinThinkingBudget ? kMinThinkingBudget : value;
}

}  // namespace nubo::ai
