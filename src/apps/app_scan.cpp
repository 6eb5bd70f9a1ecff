/*
 * Answers the application questions from the platform layer. It gives the installed applications,
 * tidied through tidy_app_list, and those registered for an extension. It also gives the default
 * application's name for a content type, which association_of first maps to an extension or link
 * scheme.
 */
#include "apps/app_scan.h"

#include <cstdio>

#include "platform/apps.h"

namespace nubo {

namespace {

// The platform's id becomes the entry's path.
std::vector<AppInfo> to_app_infos(const std::vector<platform::InstalledApp>& apps) {
  std::vector<AppInfo> out;
  out.reserve(apps.size());
  for (const auto& a : apps) out.push_back({a.name, a.id});
  return out;
}

// What the system is asked about for each content type: a file extension or a link scheme.
const char* association_of(const std::string& content_type) {
  if (content_type == "text" || content_type == "code" || content_type == "file") return ".txt";
  if (content_type == "url" || content_type == "link") return "http";
  if (content_type == "image") return ".png";
  if (content_type == "video") return ".mp4";
  return nullptr;
}

}  // namespace

std::vector<AppInfo> scan_installed_apps() {
  std::printf("Starting app scan...\n");
  std::fflush(stdout);
  return tidy_app_list(to_app_infos(platform::installed_apps()));
}

Result<std::vector<AppInfo>> get_associated_apps(const std::string& extension) {
  // 'txt' and '.txt' ask the same question; a dot is added only when missing.
  const std::string ext = extension.starts_with(".") ? extension : "." + extension;
  return to_app_infos(platform::apps_for_extension(ext));
}

std::string get_system_default_app(const std::string& content_type) {
  const char* association = association_of(content_type);
  // Unknown content types and a system that names no default both give kSystemDefault.
  if (!association) return kSystemDefault;
  return platform::default_app_name(association).value_or(kSystemDefault);
}

}  // namespace nubo
