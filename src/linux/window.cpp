// The window and its web view: how they are made, and what happens when
// either ends.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "linux/content_scheme.hpp"
#include "linux/gtk_platform.hpp"
#include "linux/measurement_hooks.hpp"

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

// WebKit aborts the whole process when its helpers are missing, so look for
// them before the web view exists.
Status check_runtime() {
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    const std::string path = join(TAVRILON_WEBKIT_HELPERS, helper);
    if (access(path.c_str(), X_OK) != 0) {
      show_runtime_error();
      return Error{"the web view runtime is missing: " + path};
    }
  }
  return {};
}

void set_window_properties(GtkWindow* w, const WindowConfig& window,
                           std::span<const std::uint8_t> icon_pixels) {
  gtk_window_set_title(w, window.title.c_str());
  gtk_window_set_default_size(w, window.width, window.height);
  GdkGeometry limits{};
  limits.min_width = window.min_width;
  limits.min_height = window.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &limits, GDK_HINT_MIN_SIZE);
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
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       static_cast<GtkPlatform*>(self)->loaded_once_ = true;
                   }),
                   this);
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
  const std::string url = development ? config.dev_server_url : std::string(kContentOrigin) + "/";
  webkit_web_view_load_uri(view_, url.c_str());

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
  if (!self->view_) return FALSE;  // the window is closing
  if (self->loaded_once_) {
    // A crash after start-up: bring the interface back rather than leave a
    // blank window. The session is in web storage and survives.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
    return FALSE;
  }
  show_runtime_error();
  self->fail("the web view runtime could not be started");
  return TRUE;
}

// WebDriver drives the one existing window.
void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tavrilon");
  webkit_application_info_set_version(info, 0, 1, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkPlatform*>(self)->view_;
                   }),
                   data);
}

}  // namespace tavrilon::gtk
