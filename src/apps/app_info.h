#pragma once
#include <string>
#include <vector>

#include "common/json.h"

namespace nubo {

// An application the user can pick for a content type: its display name and what starts it
// (an executable's path, or the system's id for an installed application).
struct AppInfo {
  std::string name;
  std::string path;

  bool operator==(const AppInfo&) const = default;
};

Json to_json(const AppInfo& app);
Json to_json(const std::vector<AppInfo>& apps);

// Drops installers, uninstallers, help and similar entries by name, sorts by lower-cased name
// (stable) and keeps one of each name that differs only in ASCII letter case.
std::vector<AppInfo> tidy_app_list(std::vector<AppInfo> apps);

// Lower case of the letters of the common alphabets (Latin, Greek, Cyrillic, full-width Latin);
// other characters are kept as they are.
std::string lower_case(const std::string& text);

}  // namespace nubo
