// The tray icon through Ayatana AppIndicator (StatusNotifierItem on the session bus, with the
// library's own fallback to the X11 tray area). The library answers a host's middle click
// (SecondaryActivate) but not its left click (Activate); the latter is answered here, so that
// hosts that send it show the window instead of the menu.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/linux/shell_gtk_internal.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace nubo::platform {
namespace {

constexpr const char* kIconName = "nubo-tray";

bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::printf("[WARN] No session bus (%s): the tray icon can only appear in an X11 tray area\n",
                error ? error->message : "unknown error");
    std::fflush(stdout);
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

// AppIndicator takes icons by name from a folder; the icon is drawn by the program.
std::string write_icon_folder() {
  auto dir = private_runtime_dir();
  if (!dir) return {};
  const std::filesystem::path folder = dir.value() / "icons";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string file = (folder / (std::string(kIconName) + ".png")).string();
  if (!gdk_pixbuf_save(app_icon(), file.c_str(), "png", nullptr, nullptr)) return {};
  return folder.string();
}

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(const Options& o) : items_(o.items), activate_item_(o.activate_item) {
    if (session_bus_reachable()) answer_activate();
    const std::string folder = write_icon_folder();
    // The library searches the theme's path list for the folder and reads past the list's end
    // when it is missing; with the folder already in the list the search stops on it.
    if (!folder.empty()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
    indicator_ = folder.empty()
                     ? app_indicator_new(o.id.c_str(), "edit-paste",
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                     : app_indicator_new_with_path(o.id.c_str(), kIconName,
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   folder.c_str());
    app_indicator_set_title(indicator_, o.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (Item& item : items_) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* it = static_cast<Item*>(data);
                         if (it->on_select) it->on_select();
                       }),
                       &item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      if (item.id == o.activate_item) activate_target_ = entry;
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    if (activate_target_) app_indicator_set_secondary_activate_target(indicator_, activate_target_);
  }

  ~IndicatorTray() override {
    if (bus_ && filter_id_) g_dbus_connection_remove_filter(bus_, filter_id_);
    if (bus_) g_object_unref(bus_);
  }

  void set_visible(bool visible) override {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE
                                                 : APP_INDICATOR_STATUS_PASSIVE);
  }

 private:
  // The library exports the item on the process's shared session connection; a filter there
  // sees the host's calls before the library does.
  void answer_activate() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    filter_id_ = g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
  }

  // GDBus worker thread: take Activate, answer it, and show the window on the UI thread.
  static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                                  gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    const char* iface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    if (!iface || !member || !path || std::strcmp(iface, kItemInterface) != 0 ||
        std::strcmp(member, "Activate") != 0 ||
        std::strncmp(path, kItemPathPrefix, std::strlen(kItemPathPrefix)) != 0) {
      return message;
    }
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    g_idle_add(
        [](gpointer me) -> gboolean {
          static_cast<IndicatorTray*>(me)->activate();
          return G_SOURCE_REMOVE;
        },
        self);
    return nullptr;  // answered here
  }

  void activate() {
    for (Item& item : items_) {
      if (item.id == activate_item_ && item.on_select) item.on_select();
    }
  }

  std::vector<Item> items_;  // the menu's handlers point into this
  std::string activate_item_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* activate_target_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint filter_id_ = 0;
};

}  // namespace

std::unique_ptr<Tray> Tray::create(const Options& options) {
  return std::make_unique<IndicatorTray>(options);
}

}  // namespace nubo::platform
