// The window and its web view: how they are made, and what happens when
// either ends.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "linux/content_scheme.hpp"
#include "linux/gtk_platform.hpp"
#include "linux/measurement_hooks.hpp"
#include "linux/window_fit.hpp"
#include "tavrilon_version.hpp"

namespace tavrilon::gtk {
namespace {

std::string join(const char* base, const char* leaf) {
  gchar* p = g_build_filename(base, leaf, nullptr);
  std::string out(p);
  g_free(p);
  return out;
}

Status ensure_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0 || access(path.c_str(), W_OK) != 0)
    return Error{"cannot use the data folder " + path + ": " + std::strerror(errno)};
  return {};
}

// Modal alert shown when the web view cannot come up; the window cannot show
// anything without it.
void show_runtime_error() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "Could not find the WebKitGTK runtime.");
  gtk_message_dialog_format_secondary_markup(
      GTK_MESSAGE_DIALOG(dialog),
      "Please make sure that it is installed (Debian package libwebkit2gtk-4.1-0), or see "
      "<a href=\"https://webkitgtk.org/\">webkitgtk.org</a>.\n\n"
      "It may be installed in another location, but it is not available to this program.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The web view's helper programs, or the first one missing.
std::optional<std::string> missing_helper() {
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    const std::string path = join(TAVRILON_WEBKIT_HELPERS, helper);
    if (access(path.c_str(), X_OK) != 0) return path;
  }
  return std::nullopt;
}

bool check_runtime_quietly() { return !missing_helper(); }

// WebKit aborts the whole process when its helpers are missing, so look for
// them before the web view exists.
Status check_runtime() {
  if (auto path = missing_helper()) {
    show_runtime_error();
    return Error{"the web view runtime is missing: " + *path};
  }
  return {};
}

Box work_area(GdkMonitor* monitor) {
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  return {r.x, r.y, r.width, r.height};
}

// The monitor a new window opens on: window managers place it where the
// pointer is; without a pointer, the primary monitor.
GdkMonitor* opening_monitor(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (GdkMonitor* at = gdk_display_get_monitor_at_point(display, x, y)) return at;
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

void set_min_size(GtkWindow* w, const WindowFit& fit) {
  GdkGeometry limits{};
  limits.min_width = fit.min_width;
  limits.min_height = fit.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &limits, GDK_HINT_MIN_SIZE);
}

// On a small screen the configured size would reach under a panel or past
// the screen's edge: ask for no more than the work area holds.
void set_sizes(GtkWindow* w, const WindowConfig& window) {
  WindowFit fit{window.width, window.height, window.min_width, window.min_height};
  if (GdkMonitor* monitor = opening_monitor(gtk_widget_get_display(GTK_WIDGET(w))))
    fit = fit_window(fit, work_area(monitor));
  gtk_window_set_default_size(w, fit.width, fit.height);
  set_min_size(w, fit);
}

// Once placed, the window's frame is known and so is the monitor it landed
// on: where the whole window does not lie in that monitor's work area, it is
// made smaller and moved in.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer configured) {
  const WindowFit least = *static_cast<const WindowFit*>(configured);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), configured);
  GtkWindow* w = GTK_WINDOW(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
    return FALSE;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk);
  if (!monitor) return FALSE;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  const FrameEdges edges{x - frame.x, frame.x + frame.width - x - width, y - frame.y,
                         frame.y + frame.height - y - height};
  const Box work = work_area(monitor);
  const WindowFit fit = fit_window({width, height, least.min_width, least.min_height}, work, edges);
  set_min_size(w, fit);
  if (fit.width != width || fit.height != height) gtk_window_resize(w, fit.width, fit.height);
  const Box outer{frame.x, frame.y, edges.left + fit.width + edges.right,
                  edges.top + fit.height + edges.bottom};
  const Box inside = move_inside(outer, work);
  // The frame's top-left corner: the reference point of the default gravity.
  if (inside.x != outer.x || inside.y != outer.y) gtk_window_move(w, inside.x, inside.y);
  return FALSE;
}

void set_window_properties(GtkWindow* w, const WindowConfig& window,
                           std::span<const std::uint8_t> icon_pixels) {
  gtk_window_set_title(w, window.title.c_str());
  set_sizes(w, window);
  g_signal_connect_data(
      w, "map-event", G_CALLBACK(on_first_map),
      new WindowFit{window.width, window.height, window.min_width, window.min_height},
      +[](gpointer fit, GClosure*) { delete static_cast<WindowFit*>(fit); }, GConnectFlags{});
  gtk_window_set_position(w, window.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(w, window.resizable);
  gtk_window_set_deletable(w, window.closable);
  gtk_window_set_decorated(w, window.decorations);
  gtk_window_set_keep_above(w, window.always_on_top);
  gtk_window_set_keep_below(w, window.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, window.skip_taskbar);
  gtk_window_set_accept_focus(w, window.focusable);
  gtk_window_set_focus_on_map(w, window.focused);

  GdkPixbuf* icon = gdk_pixbuf_new_from_data(icon_pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kWindowIconSide, kWindowIconSide,
                                             kWindowIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(w, icon);
  g_object_unref(icon);
}

}  // namespace

Status GtkPlatform::create_window(const WindowConfig& window, const HostConfig& config) {
  if (auto s = check_runtime(); !s) return s;

  // Same folders for every run and version, so the stored session survives
  // restarts and updates.
  const std::string data_dir = join(g_get_user_data_dir(), config.identifier.c_str());
  const std::string cache_dir = join(g_get_user_cache_dir(), config.identifier.c_str());
  if (auto s = ensure_folder(data_dir); !s) return s;
  data_dir_ = data_dir;
  if (instance_.claim(data_dir) == SingleInstance::Role::handed_over) {
    // The program that runs on this folder raises its window instead.
    request_exit(0);
    return {};
  }
  if (auto s = ensure_folder(cache_dir); !s) return s;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);

  const bool automation = config.automation && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  const bool development = !config.dev_server_url.empty();
  if (!development) register_content_scheme(context_, config.assets);

  view_ = new_web_view(config, automation);
  if (!view_) return Error{"the web view could not be created"};
  connect_navigation_policy();
  connect_drops_and_pastes();
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkPlatform*>(self)->forget_view();
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return Error{"the main window could not be created"};
  GtkWindow* w = GTK_WINDOW(window_);
  set_window_properties(w, window, config.window_icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  instance_.listen([this] {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  });
  // The window is the last one: closing it ends the process with status 0.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* p = static_cast<GtkPlatform*>(self);
                     p->window_ = nullptr;
                     p->forget_view();
                     p->request_exit(0);
                   }),
                   this);
  // WebDriver closes its browsing context through the view.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* p = static_cast<GtkPlatform*>(self);
                     if (p->window_) gtk_widget_destroy(p->window_);
                   }),
                   this);

  // The load starts before the window is shown, so the web process comes up
  // while the window maps. The document path "index.html" is the origin's
  // root itself.
  start_url_ = development ? config.dev_server_url : std::string(embedded_origin()) + "/";
  if (development || !load_document(view_, config.assets, start_url_))
    webkit_web_view_load_uri(view_, start_url_.c_str());

  if (window.maximized) gtk_window_maximize(w);
  if (window.fullscreen) gtk_window_fullscreen(w);
  if (window.visible) {
    gtk_widget_show_all(window_);
    if (window.focused) gtk_window_present(w);
  }
  return {};
}

WebKitWebView* GtkPlatform::new_web_view(const HostConfig& config, bool automation) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings,
                                              !config.dev_server_url.empty() || config.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Software rendering without compositing starts sooner and takes less
  // memory; the interface has nothing that needs layers.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_measurement_hooks(content, *this, config);
  install_bridge(content, config);

  // The finished video starts by itself, sound included; WebKit's default
  // refuses to play media with sound until the user has clicked. The player
  // keeps its controls.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, "user-content-manager",
      content, "website-policies", policies, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  return view;
}

void GtkPlatform::forget_view() {
  view_gone_ = true;
  view_ = nullptr;
  std::lock_guard lock(deliveries_mutex_);
  deliveries_.clear();
}

gboolean GtkPlatform::on_web_process_terminated(WebKitWebView* view,
                                                WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (!self->view_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  // Only a runtime that is really gone is reported as missing; any other
  // death of the web process, early or late, is a crash.
  if (!check_runtime_quietly()) {
    show_runtime_error();
    self->fail("the web view runtime could not be started");
    return TRUE;
  }
  // A crash brings the interface back; the session is in web storage and
  // survives. A page that keeps crashing is not reloaded for ever.
  const auto now = std::chrono::steady_clock::now();
  auto& recent = self->crash_reloads_;
  while (!recent.empty() && now - recent.front() > kCrashWindow) recent.pop_front();
  if (recent.size() < kCrashReloads) {
    recent.push_back(now);
    webkit_web_view_load_uri(view, self->start_url_.c_str());
  } else {
    self->offer_restart();
  }
  return TRUE;
}

void GtkPlatform::offer_restart() {
  if (!window_ || restart_offered_) return;
  restart_offered_ = true;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             kCrashTitle);
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "界面在一分钟内意外退出了 %u 次。重新启动应用后可继续使用，登录状态会保留。",
      static_cast<unsigned>(kCrashReloads + 1));
  gtk_window_set_title(GTK_WINDOW(dialog), kCrashTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE, "重新启动", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer self) {
                     auto* p = static_cast<GtkPlatform*>(self);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     p->restart_offered_ = false;
                     if (response == GTK_RESPONSE_ACCEPT) p->request_restart();
                   }),
                   this);
  gtk_widget_show_all(dialog);
}

// WebDriver drives the one existing window.
void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tavrilon");
  webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor,
                                      build::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkPlatform*>(self)->view_;
                   }),
                   data);
}

}  // namespace tavrilon::gtk
