/*
 * Collects the build's deployment constants into a JSON object for the page, and picks which AI
 * key a request carries, giving the built-in key only to its own endpoint.
 */
#include "core/build_info.h"

#include "core/build_config.h"
#include "core/command_table.h"

namespace nubo {
namespace {

// "https://host/v1/" and "https://host/v1" name the same endpoint.
std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace

Json build_info() {
  Json info = Json::object();
  info["version"] = build::kVersion;
  info["updateHost"] = build::kUpdateHost;
  info["contactAddress"] = build::kContactAddress;
  info["tutorialUrl"] = build::kTutorialUrl;
  info["announcementHost"] = build::kAnnouncementHost;
  info["defaultAiBaseUrl"] = build::kDefaultAiBaseUrl;
  // Reports only whether a built-in key exists; the key itself stays out of the object.
  info["builtinAiKey"] = std::string_view(build::kDefaultAiKey) != "";
  return info;
}

std::string effective_ai_key(std::string_view base_url, std::string_view key,
                             std::string_view default_url, std::string_view default_key) {
  // A profile's own key always wins, whatever its endpoint.
  if (!key.empty()) return std::string(key);
  default_url = without_trailing_slashes(default_url);
  // Only to the endpoint it belongs to: an edited endpoint never receives the build's key.
  if (default_url.empty() || without_trailing_slashes(base_url) != default_url) return {};
  return std::string(default_key);
}

std::string effective_ai_key(std::string_view base_url, std::string_view key) {
  return effective_ai_key(base_url, key, build::kDefaultAiBaseUrl, build::kDefaultAiKey);
}

void register_build_info_command(CommandTable& table) {
  table.add("get_build_info", Mode::Sync, {},
            [](AppState&, const Args&) -> Result<Json> { return build_info(); });
}

}  // namespace nubo
