#include "platform/linux/gio_launch.h"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include "platform/linux/gio_util.h"

namespace nubo::platform::gio {

namespace {

void new_session(gpointer) { setsid(); }

}  // namespace

std::string to_uri(std::string_view uri_or_path) {
  if (!uri_or_path.starts_with("/")) return std::string(uri_or_path);
  const std::string path(uri_or_path);
  Ref<GFile> file(g_file_new_for_path(path.c_str()));
  return take(g_file_get_uri(file.get()));
}

Status launch(GAppInfo* app, const std::string& uri) {
  GList uris{};
  uris.data = const_cast<char*>(uri.c_str());
  GError* raw = nullptr;
  gboolean ok = FALSE;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    // GIO expands the entry's Exec line itself (no shell) and passes the URI, or the path it
    // names, as a single argument.
    ok = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), &uris, nullptr,
                                                   G_SPAWN_SEARCH_PATH, new_session, nullptr,
                                                   nullptr, nullptr, &raw);
  } else {
    ok = g_app_info_launch_uris(app, &uris, nullptr, &raw);
  }
  if (!ok) {
    ErrorPtr error(raw);
    return Error{message(raw)};
  }
  return {};
}

}  // namespace nubo::platform::gio
