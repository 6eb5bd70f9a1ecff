// The main window on GTK with the page in a WebKitGTK view.
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>
#undef Status

#include <cstdlib>

#include "platform/linux/shell_gtk_internal.h"
#include "platform/shell.h"

namespace nubo::platform {
namespace {

constexpr double kMemoryPollSeconds = 300;

// The hidden time before the page is unloaded: the option, or NUBO_PAGE_UNLOAD_SECONDS (for
// measuring the unloaded window without waiting ten minutes).
guint unload_seconds(std::chrono::seconds option) {
  if (const char* v = std::getenv("NUBO_PAGE_UNLOAD_SECONDS"); v && *v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end == '\0' && n >= 0 && n <= 86400 * 7) return static_cast<guint>(n);
  }
  return static_cast<guint>(option.count());
}

// Asks the window manager to activate `window` as a pager would (source indication 2): focus
// stealing prevention refuses requests that look like an application pushing itself forward.
void request_activation(GdkWindow* window, guint32 timestamp) {
  GdkDisplay* display = gdk_window_get_display(window);
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = gdk_x11_window_get_xid(window);
  ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = timestamp;
  ev.xclient.data.l[2] = 0;
  gdk_x11_display_error_trap_push(display);
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XFlush(dpy);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// The web view keeps the page's storage and its caches in folders of the program's name; like
// the history's folder they are closed to other users, existing ones too.
void make_web_data_private() {
  const char* name = g_get_prgname();
  if (!name || !*name) return;
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    gchar* dir = g_build_filename(base, name, nullptr);
    if (g_mkdir_with_parents(dir, 0700) == 0) g_chmod(dir, 0700);
    g_free(dir);
  }
}

class GtkWebWindow final : public WebWindow {
 public:
  explicit GtkWebWindow(const Options& o)
      : origin_(o.origin),
        url_(o.url),
        unload_seconds_(unload_seconds(o.unload_after)),
        keep_page_(o.keep_page) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, o.title.c_str());
    gtk_window_set_role(window_, "main");
    gtk_window_set_default_size(window_, o.width, o.height);
    // A pop-up: no frame of the window manager, no taskbar button.
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_icon(window_, app_icon());

    // The page is the only content; closing the window (Alt+F4) only hides it.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                       gtk_widget_hide(w);
                       return gboolean(TRUE);
                     }),
                     nullptr);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "show", G_CALLBACK(on_shown), this);
    g_signal_connect(window_, "hide", G_CALLBACK(on_hidden), this);

    // One small page: its memory is checked every few minutes instead of every 30 s, so a
    // hidden window leaves the page and network processes asleep.
    make_web_data_private();
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // A single small page: no back-forward or resource caches worth their memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Copy and paste sounds play while the window is hidden, without a user gesture.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "website-policies", policies, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    // A crashed page process comes back instead of leaving an empty window; our own unload
    // waits for the next show.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
                       if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
                         static_cast<GtkWebWindow*>(self)->load_page();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(GTK_WIDGET(window_));
    load_page();
    arm_unload();  // created hidden
  }

  bool visible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

  bool minimised() override {
    GdkWindow* w = gdk();
    return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
  }

  bool has_focus() override {
    if (gtk_window_is_active(window_)) return true;
    // A keyboard grab (a global shortcut held down, which the server grabs again at every
    // repeat) takes the toolkit's focus for a moment, never the input focus: that counts.
    GdkWindow* w = gdk();
    if (!w || !gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
    GdkDisplay* display = gdk_window_get_display(w);
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    const Window ours = gdk_x11_window_get_xid(w);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // The focus may sit on a child of ours; another program's window may vanish meanwhile.
    gdk_x11_display_error_trap_push(display);
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 8; ++depth) {
      if (focus == ours) break;
      Window root = None, parent = None, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy, focus, &root, &parent, &children, &count)) focus = None;
      if (children) XFree(children);
      if (focus != None) focus = parent == root ? None : parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return focus == ours;
  }

  void show(bool focus) override {
    if (!focus) {
      gtk_window_set_focus_on_map(window_, FALSE);
      gtk_widget_show(GTK_WIDGET(window_));
      gtk_window_set_focus_on_map(window_, TRUE);
      return;
    }
    const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(window_));
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present_with_time(window_, gdk_x11_get_server_time(gdk()));
    // The window manager only activates windows it manages: wait for the map when needed.
    if (mapped) {
      request_activation(gdk(), gdk_x11_get_server_time(gdk()));
    } else {
      activate_on_map_ = true;
    }
  }

  void hide() override {
    activate_on_map_ = false;
    gtk_widget_hide(GTK_WIDGET(window_));
  }

  void set_keep_above(bool above) override { gtk_window_set_keep_above(window_, above); }

  void move_to(ScreenPoint p) override {
    const int s = ui_scale();
    gtk_window_move(window_, p.x / s, p.y / s);
    // While the window is hidden GTK only notes the position, and at the next show drops it
    // when it equals the one it asked for last, although the user or the window manager has
    // moved the window since. Move the hidden window itself as well.
    GdkWindow* w = gdk();
    if (w && !gtk_widget_get_mapped(GTK_WIDGET(window_))) gdk_window_move(w, p.x / s, p.y / s);
  }

  void resize(int width, int height) override {
    // The page asks; anything beyond a screen's size is a mistake of the page.
    if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
      gtk_window_resize(window_, width, height);
    }
  }

  std::optional<ScreenRect> frame() override {
    GdkWindow* w = gdk();
    if (!w || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return std::nullopt;
    GdkRectangle r;
    gdk_window_get_frame_extents(w, &r);
    return scaled(r);
  }

  ScreenRect outer_size() override {
    if (auto f = frame()) return *f;
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    const int s = ui_scale();
    return {0, 0, w * s, h * s};
  }

  std::optional<ScreenRect> monitor() override {
    GdkWindow* w = gdk();
    if (!w) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(w), w);
    if (!m) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    return scaled(r);
  }

  void begin_move_drag() override {
    GdkWindow* w = gdk();
    if (!w) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(w)));
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, w, nullptr, &buttons);
    // The request comes through the page and may arrive after a quick click was over.
    if (!(buttons & GDK_BUTTON1_MASK)) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, gdk_x11_get_server_time(w));
  }

  bool interaction_in_progress() override {
    GdkWindow* w = gdk();
    if (!w) return false;
    GdkDisplay* display = gdk_window_get_display(w);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // A menu or drop-down of ours holds the pointer, or shows in a pop-up window of its own.
    if (gdk_display_device_is_grabbed(display, pointer) || own_popup_shown()) return true;
    // The window manager moves or resizes the window while a button is held on it.
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, w, nullptr, &buttons);
    if (!(buttons & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))) return false;
    GdkRectangle r;
    gdk_window_get_frame_extents(w, &r);
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    constexpr int kEdge = 8;  // a resize grabs the border from just outside
    return x >= r.x - kEdge && x < r.x + r.width + kEdge && y >= r.y - kEdge &&
           y < r.y + r.height + kEdge;
  }

  uint64_t native_id() override {
    GdkWindow* w = gdk();
    return w ? gdk_x11_window_get_xid(w) : 0;
  }

  void on_focus_lost(std::function<void()> handler) override { focus_lost_ = std::move(handler); }

 private:
  GdkWindow* gdk() { return gtk_widget_get_window(GTK_WIDGET(window_)); }

  // A page hidden for long holds its process's memory (most of the program's) for nothing:
  // after the delay the process ends, and the next show loads the page again.
  void arm_unload() {
    if (unload_timer_ || unloaded_ || unload_seconds_ == 0) return;
    unload_timer_ = g_timeout_add_seconds(unload_seconds_, on_unload_due, this);
  }

  void disarm_unload() {
    if (unload_timer_) g_source_remove(unload_timer_);
    unload_timer_ = 0;
  }

  static gboolean on_unload_due(gpointer self) {
    auto* me = static_cast<GtkWebWindow*>(self);
    if (me->keep_page_ && me->keep_page_()) return G_SOURCE_CONTINUE;
    me->unload_timer_ = 0;
    me->unloaded_ = true;
    webkit_web_view_terminate_web_process(me->view_);
    return G_SOURCE_REMOVE;
  }

  // Loaded by address, not reloaded: a process ended before its first page was committed
  // leaves nothing to reload, and the window would stay blank.
  void load_page() { webkit_web_view_load_uri(view_, url_.c_str()); }

  static void on_hidden(GtkWidget*, gpointer self) { static_cast<GtkWebWindow*>(self)->arm_unload(); }

  static void on_shown(GtkWidget*, gpointer self) {
    auto* me = static_cast<GtkWebWindow*>(self);
    me->disarm_unload();
    if (me->unloaded_) {
      me->unloaded_ = false;
      me->load_page();
    }
  }

  // Menus and drop-downs (the web view's too) are pop-up windows of this process; tooltips
  // are as well, but they never take the focus.
  bool own_popup_shown() {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* l = windows; l && !shown; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      shown = w != window_ && gtk_window_get_window_type(w) == GTK_WINDOW_POPUP &&
              gtk_window_get_type_hint(w) != GDK_WINDOW_TYPE_HINT_TOOLTIP &&
              gtk_widget_get_mapped(GTK_WIDGET(w));
    }
    g_list_free(windows);
    return shown;
  }

  // The web view's own menu offers Back, Forward and Reload, which mean nothing here: only the
  // editing entries stay, and without any the menu does not open. The page shows menus of its
  // own where it has them.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    GList* kept = nullptr;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
          kept = g_list_append(kept, g_object_ref(item));
          break;
        default:
          break;
      }
    }
    webkit_context_menu_remove_all(menu);
    for (GList* l = kept; l; l = l->next) {
      webkit_context_menu_append(menu, WEBKIT_CONTEXT_MENU_ITEM(l->data));
      g_object_unref(l->data);
    }
    const bool empty = kept == nullptr;
    g_list_free(kept);
    return empty ? TRUE : FALSE;  // TRUE: no menu
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<GtkWebWindow*>(self);
    if (me->focus_lost_) me->focus_lost_();
    return FALSE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<GtkWebWindow*>(self);
    if (me->activate_on_map_) {
      me->activate_on_map_ = false;
      request_activation(me->gdk(), gdk_x11_get_server_time(me->gdk()));
    }
    return FALSE;
  }

  // The page stays in the window; any other address opens in the user's browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* me = static_cast<GtkWebWindow*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const bool own = !me->origin_.empty() && target.rfind(me->origin_, 0) == 0;
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (!own && (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 ||
                 target.rfind("mailto:", 0) == 0)) {
      g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
    }
    return TRUE;
  }

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string origin_;
  const std::string url_;
  std::function<void()> focus_lost_;
  bool activate_on_map_ = false;
  const guint unload_seconds_;
  std::function<bool()> keep_page_;
  guint unload_timer_ = 0;
  bool unloaded_ = false;
};

}  // namespace

std::unique_ptr<WebWindow> WebWindow::create(const Options& options) {
  return std::make_unique<GtkWebWindow>(options);
}

}  // namespace nubo::platform
