#include <gio/gio.h>

#include "platform/linux/gio_launch.h"
#include "platform/linux/gio_util.h"
#include "platform/open.h"

namespace nubo::platform {

Status open_with_default_handler(const std::string& uri_or_path) {
  const std::string uri = gio::to_uri(uri_or_path);
  // The handler is chosen by the link's scheme or by the file's content type; the target itself
  // is never started, only handed to that application.
  GError* raw = nullptr;
  gio::Ref<GAppInfo> app;
  if (gio::CharPtr scheme(g_uri_parse_scheme(uri.c_str())); scheme && g_strcmp0(scheme.get(), "file") != 0) {
    app.reset(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!app) return Error{"No application is registered for " + std::string(scheme.get()) + " links"};
  } else {
    gio::Ref<GFile> file(g_file_new_for_uri(uri.c_str()));
    app.reset(g_file_query_default_handler(file.get(), nullptr, &raw));
    if (!app) {
      gio::ErrorPtr error(raw);
      return Error{gio::message(raw)};
    }
  }
  return gio::launch(app.get(), uri);
}

}  // namespace nubo::platform
