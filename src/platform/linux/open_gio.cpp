#include <gio/gio.h>

#include "platform/open.h"

namespace nubo::platform {

Status open_with_default_handler(const std::string& uri_or_path) {
  // A path becomes a file URI; anything with a scheme is passed as it is.
  gchar* scheme = g_uri_parse_scheme(uri_or_path.c_str());
  std::string uri;
  if (scheme) {
    uri = uri_or_path;
    g_free(scheme);
  } else {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(uri_or_path.c_str(), nullptr, &error);
    if (!file_uri) {
      GFile* file = g_file_new_for_path(uri_or_path.c_str());
      file_uri = g_file_get_uri(file);
      g_object_unref(file);
      g_clear_error(&error);
    }
    uri = file_uri;
    g_free(file_uri);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "No application to open it";
    g_clear_error(&error);
    return Error{message};
  }
  return {};
}

}  // namespace nubo::platform
