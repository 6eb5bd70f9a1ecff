#pragma once
#include <string>
#include <string_view>

#include "common/json.h"

namespace nubo {

class CommandTable;

// What the page may know about this build: the version and which deployment values are
// configured. Hosts and addresses are given; the default AI key never is, only whether there
// is one.
Json build_info();

// The key a request to `base_url` is sent with: the profile's own key, or, for a profile
// without a key that talks to this build's default endpoint, the build's key. The page stores
// built-in profiles without a key, so the build's key never reaches the page or the settings.
std::string effective_ai_key(std::string_view base_url, std::string_view key);
// The same with the default endpoint and key given.
std::string effective_ai_key(std::string_view base_url, std::string_view key,
                             std::string_view default_url, std::string_view default_key);

// get_build_info.
void register_build_info_command(CommandTable& table);

}  // namespace nubo
