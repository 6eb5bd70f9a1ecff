// A stand-in file manager for the tests: owns org.freedesktop.FileManager1 on the session bus
// and records each ShowItems call like record_args does ("file-manager.<pid>.<n>.args"). Says
// "ready" on stderr once the name is its own; ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Introspection data for one method: ShowItems takes an array of URI strings and a startup id
// string, and returns nothing.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// Numbers the ShowItems calls, so records from one process get distinct names and never overwrite
// each other.
int calls = 0;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  // Any other method is answered with the UnknownMethod D-Bus error.
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const std::string base = std::string(std::getenv("RECORD_ARGS_DIR")) + "/file-manager." +
                           std::to_string(getpid()) + "." + std::to_string(++calls);
  {
    std::ofstream out(base + ".part", std::ios::binary);
    GVariantIter* iter = nullptr;
    const char* startup = nullptr;
    // "(as&s)" yields a new iterator over the URIs, which must be freed, and a borrowed startup
    // id, which is not recorded. Each URI is written followed by a NUL.
    g_variant_get(parameters, "(as&s)", &iter, &startup);
    const char* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) out << uri << '\0';
    g_variant_iter_free(iter);
  }
  // The rename comes after the stream has closed, so the .args file appears only complete; .part
  // files are ignored by the tests.
  std::rename((base + ".part").c_str(), (base + ".args").c_str());
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Runs once the bus name is owned. Flushing makes "ready" visible to the waiting test at once.
void on_name(GDBusConnection*, const char*, gpointer) {
  std::fprintf(stderr, "ready\n");
  std::fflush(stderr);
}

// Losing the name, or never getting it, ends the main loop.
void on_lost(GDBusConnection*, const char*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

gboolean on_term(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  if (!std::getenv("RECORD_ARGS_DIR")) return 2;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_name, on_lost, loop, nullptr);
  // SIGTERM is handled inside the main loop, so main returns 0 instead of being killed.
  g_unix_signal_add(SIGTERM, on_term, loop);
  g_main_loop_run(loop);
  return 0;
}
