#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/apps.h"
#include "platform/linux/gio_launch.h"
#include "platform/linux/gio_util.h"
#include "platform/open.h"

namespace nubo::platform {
namespace fs = std::filesystem;

namespace {

// How long a file manager may take to answer (and be started by the bus) before the folder is
// opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

struct AppListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using AppList = std::unique_ptr<GList, AppListFree>;

// Only applications that can be found again by id can be chosen.
std::optional<InstalledApp> describe(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  const char* name = g_app_info_get_name(app);
  if (!id || !name) return std::nullopt;
  return InstalledApp{name, id};
}

// The content type of files with this extension; none when the extension names no known type.
std::optional<std::string> type_of_extension(std::string_view extension) {
  const std::string file_name = "file" + std::string(extension);
  gboolean uncertain = FALSE;
  gio::CharPtr type(g_content_type_guess(file_name.c_str(), nullptr, 0, &uncertain));
  if (!type || g_content_type_is_unknown(type.get())) return std::nullopt;
  return std::string(type.get());
}

void new_session(gpointer) { setsid(); }

}  // namespace

std::vector<InstalledApp> installed_apps() {
  AppList all(g_app_info_get_all());
  std::vector<InstalledApp> out;
  for (GList* l = all.get(); l; l = l->next) {
    auto* app = G_APP_INFO(l->data);
    // NoDisplay entries are helpers and handlers, not something a user picks from a list.
    if (!g_app_info_should_show(app)) continue;
    if (auto described = describe(app)) out.push_back(std::move(*described));
  }
  return out;
}

std::vector<InstalledApp> apps_for_extension(std::string_view extension) {
  const auto type = type_of_extension(extension);
  if (!type) return {};
  AppList apps(g_app_info_get_all_for_type(type->c_str()));
  std::vector<InstalledApp> out;
  // The default application first, then the others in the system's order.
  gio::Ref<GAppInfo> preferred(g_app_info_get_default_for_type(type->c_str(), FALSE));
  if (preferred) {
    if (auto described = describe(preferred.get())) out.push_back(std::move(*described));
  }
  for (GList* l = apps.get(); l; l = l->next) {
    auto described = describe(G_APP_INFO(l->data));
    if (!described) continue;
    if (!out.empty() && out.front().id == described->id) continue;
    out.push_back(std::move(*described));
  }
  return out;
}

std::optional<std::string> default_app_name(std::string_view extension_or_scheme) {
  gio::Ref<GAppInfo> app;
  if (extension_or_scheme.starts_with(".")) {
    const auto type = type_of_extension(extension_or_scheme);
    if (!type) return std::nullopt;
    app.reset(g_app_info_get_default_for_type(type->c_str(), FALSE));
  } else {
    const std::string scheme(extension_or_scheme);
    app.reset(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  }
  if (!app) return std::nullopt;
  if (const char* name = g_app_info_get_name(app.get()); name && !trim(name).empty()) {
    return std::string(name);
  }
  if (const char* exe = g_app_info_get_executable(app.get()); exe && *exe) {
    return fs::path(exe).filename().string();
  }
  return std::nullopt;
}

Status launch_app(std::string_view id, std::string_view path_or_uri) {
  const std::string id_text(id);
  gio::Ref<GDesktopAppInfo> app(g_desktop_app_info_new(id_text.c_str()));
  if (!app) return Error{"no application has the id " + id_text};
  return gio::launch(G_APP_INFO(app.get()), gio::to_uri(path_or_uri));
}

Status launch_program(const fs::path& program, std::string_view argument) {
  if (program.extension() == ".desktop") {
    gio::Ref<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(program.c_str()));
    if (!app) return Error{program.string() + " is not a valid application entry"};
    return gio::launch(G_APP_INFO(app.get()), gio::to_uri(argument));
  }
  std::string program_text = program.string();
  std::string argument_text(argument);
  char* argv[] = {program_text.data(), argument_text.data(), nullptr};
  GError* raw = nullptr;
  // No search path and no shell: the program is the file named, the argument one argv element.
  // GLib closes our descriptors in the child and reaps it.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, new_session, nullptr, nullptr, &raw)) {
    gio::ErrorPtr error(raw);
    return Error{gio::message(raw)};
  }
  return {};
}

Status show_in_folder(const fs::path& file) {
  GError* raw = nullptr;
  // A connection of our own: the shared one would end the process if the bus went away.
  gio::CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  gio::ErrorPtr address_error(raw);
  raw = nullptr;
  gio::Ref<GDBusConnection> bus;
  if (address) {
    bus.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    gio::ErrorPtr connect_error(raw);
    raw = nullptr;
  }
  if (bus) {
    const std::string uri = gio::to_uri(file.string());
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw);
    gio::ErrorPtr call_error(raw);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // No file manager answers on the bus: its folder is the next best thing.
  return open_with_default_handler(file.parent_path().string());
}

}  // namespace nubo::platform
