#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo {
class Database;
}

namespace nubo::ai {

// The endpoint, key and model one request uses.
struct AiProfile {
  std::string api_key;
  std::string base_url;
  std::string model;
  bool enable_thinking = false;
};

// What one request reads from the settings table, fresh every time.
struct AiSettings {
  std::string profile_id;  // ai_assigned_profile_<mode>
  std::string profiles;    // ai_profiles, a JSON array
  std::string target_lang;
  bool persistent = true;
  int32_t thinking_budget = 1024;
};

inline constexpr int32_t kMinThinkingBudget = 1024;
inline constexpr std::string_view kDefaultModel = "LongCat-Flash-Chat";

// Reads the settings for mode `action`; the caller holds the database lock.
Result<AiSettings> read_ai_settings(Database& db, std::string_view action);

// The profile with `profile_id`, else the list's first, else none (empty key and model, the
// default endpoint, thinking off). A list that is not a JSON array counts as empty.
AiProfile choose_profile(std::string_view profiles_json, std::string_view profile_id,
                         std::string_view default_base_url);

// A signed 32-bit decimal ("+" or "-" allowed); anything else, or 1024 and below, gives 1024.
int32_t parse_thinking_budget(std::optional<std::string_view> text);

}  // namespace nubo::ai
