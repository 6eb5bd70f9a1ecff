#include <glib.h>

#include "platform/user_dirs.h"

namespace nubo::platform {

std::optional<std::filesystem::path> downloads_dir() {
  // GLib reads the desktop's user-dirs.dirs (what file managers and browsers use too).
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace nubo::platform
