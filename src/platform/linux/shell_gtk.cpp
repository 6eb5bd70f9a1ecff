// The UI thread's loop on GTK, screen facts from GDK and the theme variant.
#include <gtk/gtk.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/shell_gtk_internal.h"
#include "platform/shell.h"

namespace nubo::platform {
namespace {

// Thread that ran init(). on_ui_thread() compares against it only after g_initialised is set.
std::thread::id g_ui_thread;
std::atomic<bool> g_initialised{false};
// Set once the loop has ended or quit was requested. After that, posted tasks are dropped and
// waiters wake.
std::atomic<bool> g_ended{false};
std::optional<bool> g_system_dark;

// Waiters of invoke_and_wait(); woken when their task ran or the loop ended.
std::mutex g_wait_mutex;
std::condition_variable g_wait_cv;

// Idle or timeout callback shared by post and post_after. It runs the heap-allocated task unless
// the loop has ended, then returns G_SOURCE_REMOVE so it fires once, and delete_task frees the
// task.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  if (!g_ended.load()) (*task)();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Case-insensitive, so a theme named Adwaita-Dark counts as dark. A null name counts as not dark.
bool contains_dark(const char* name) {
  if (!name) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("dark") != std::string::npos;
}

// The desktop's choice before we touch anything: the GNOME colour scheme when that schema is
// installed, else the toolkit's theme settings.
std::optional<bool> read_system_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source) {
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema) {
      const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
      g_settings_schema_unref(schema);
      if (has_key) {
        GSettings* s = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(s, "color-scheme");
        const bool dark = scheme && std::strcmp(scheme, "prefer-dark") == 0;
        g_free(scheme);
        g_object_unref(s);
        // Only prefer-dark settles it here. Any other scheme falls through to the toolkit
        // settings, so a dark GTK theme can still make the result true.
        if (dark) return true;
      }
    }
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const bool dark = prefer_dark || contains_dark(theme);
  g_free(theme);
  return dark;
}

}  // namespace

int ui_scale() {
  GdkWindow* root = gdk_get_default_root_window();
  const int scale = root ? gdk_window_get_scale_factor(root) : 1;
  // A missing root window or a non-positive factor falls back to 1.
  return scale > 0 ? scale : 1;
}

// With scale 2, a rectangle at (1920, 0) of 1280x720 becomes (3840, 0) of 2560x1440.
ScreenRect scaled(const GdkRectangle& r) {
  const int s = ui_scale();
  return {r.x * s, r.y * s, r.width * s, r.height * s};
}

namespace ui {

Status init() {
  // Without a display this returns an error instead of aborting. The thread that succeeds becomes
  // the UI thread.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"Cannot open the display"};
  g_ui_thread = std::this_thread::get_id();
  g_system_dark = read_system_dark();
  g_initialised = true;
  return {};
}

void run() {
  // A quit that came before run skips the loop entirely. Either way g_ended is set under the mutex
  // and every waiter is woken.
  if (!g_ended.load()) gtk_main();
  {
    std::lock_guard lock(g_wait_mutex);
    g_ended = true;
  }
  g_wait_cv.notify_all();
}

void quit() {
  {
    std::lock_guard lock(g_wait_mutex);
    // exchange makes a second quit do nothing. The flag is set under the mutex, so a waiter
    // testing its predicate cannot miss the wakeup.
    if (g_ended.exchange(true)) return;
  }
  g_wait_cv.notify_all();
  // gtk_main_quit belongs to the loop's own thread.
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

void post(std::function<void()> task) {
  // Once the loop has ended, the task is dropped without being run.
  if (g_ended.load()) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
}

void post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (g_ended.load()) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task,
                     new std::function<void()>(std::move(task)), delete_task);
}

bool invoke_and_wait(const std::function<void()>& task) {
  // On the UI thread the task runs inline, since waiting for the loop from its own thread would
  // never return.
  if (on_ui_thread()) {
    task();
    return true;
  }
  // Shared with the posted lambda, so the flag still exists if the lambda runs after this call has
  // returned.
  auto done = std::make_shared<bool>(false);  // guarded by g_wait_mutex
  post([task, done] {
    task();
    {
      std::lock_guard lock(g_wait_mutex);
      *done = true;
    }
    g_wait_cv.notify_all();
  });
  std::unique_lock lock(g_wait_mutex);
  g_wait_cv.wait(lock, [&] { return *done || g_ended.load(); });
  // False when the loop ended before the task finished, true once it completed.
  return *done;
}

bool on_ui_thread() { return g_initialised.load() && std::this_thread::get_id() == g_ui_thread; }

ScreenPoint cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = ui_scale();
  return {x * s, y * s};
}

std::vector<ScreenRect> monitors() {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    out.push_back(scaled(r));
  }
  return out;
}

void set_prefer_dark(bool dark) {
  if (GtkSettings* s = gtk_settings_get_default()) {
    g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

// Returns the value cached by init rather than the current desktop setting, and nullopt before
// init has run.
std::optional<bool> system_prefers_dark() { return g_system_dark; }

}  // namespace ui

GdkPixbuf* app_icon() {
  // Built on the first call by a static initialiser and never freed, so every caller shares one
  // pixbuf.
  static GdkPixbuf* icon = [] {
    // A white cloud on a blue rounded square, drawn once.
    constexpr int kSize = 64;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    const double r = 14;
    cairo_new_sub_path(cr);
    cairo_arc(cr, kSize - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, kSize - r, kSize - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, kSize - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.16, 0.45, 0.91);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, 24, 36, 10, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_arc(cr, 36, 30, 13, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_arc(cr, 46, 38, 8, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 24, 36, 22, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
    cairo_surface_destroy(surface);
    return pixbuf;
  }();
  return icon;
}

}  // namespace nubo::platform
