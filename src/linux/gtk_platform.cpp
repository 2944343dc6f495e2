#include "linux/gtk_platform.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/assets.hpp"
#include "linux/bridge_script.hpp"
#include "linux/content_scheme.hpp"
#include "linux/measurement_hooks.hpp"

namespace tavrilon::gtk {
namespace {

// Deliveries are batched into scripts of about this size.
constexpr std::size_t kScriptBatchBytes = 1u << 20;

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

std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const auto slash = url.find('/', scheme_end + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

bool same_origin(const char* uri, std::string_view origin) {
  const std::string_view u(uri);
  return u.starts_with(origin) &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
          u[origin.size()] == '#');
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

}  // namespace

Status GtkPlatform::create_window(const WindowConfig& window, const HostConfig& config) {
  config_ = &config;
  // WebKit aborts the whole process when its helpers are missing, so look
  // for them before the web view exists.
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    const std::string path = join(TAVRILON_WEBKIT_HELPERS, helper);
    if (access(path.c_str(), X_OK) != 0) {
      show_runtime_error();
      return Error{"the web view runtime is missing: " + path};
    }
  }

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

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, development || config.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Software rendering without compositing starts sooner and takes less
  // memory; the interface has nothing that needs layers.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_measurement_hooks(content, *this, config);
  install_bridge(content, config);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                       settings, "user-content-manager", content,
                                       "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (!view_) return Error{"the web view could not be created"};

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return Error{"the main window could not be created"};
  GtkWindow* w = GTK_WINDOW(window_);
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

  GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.window_icon.data(), GDK_COLORSPACE_RGB, TRUE,
                                             8, kWindowIconSide, kWindowIconSide,
                                             kWindowIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(w, icon);
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The window is the last one: closing it ends the process with status 0.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkPlatform*>(self)->window_ = nullptr;
                     static_cast<GtkPlatform*>(self)->request_exit(0);
                   }),
                   this);
  // WebDriver closes its browsing context through the view.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* p = static_cast<GtkPlatform*>(self);
                     if (p->window_) gtk_widget_destroy(p->window_);
                   }),
                   this);

  if (window.maximized) gtk_window_maximize(w);
  if (window.fullscreen) gtk_window_fullscreen(w);
  if (window.visible) {
    gtk_widget_show_all(window_);
    if (window.focused) gtk_window_present(w);
  }

  // The document path "index.html" is the origin's root itself.
  const std::string url = development ? config.dev_server_url : std::string(kContentOrigin) + "/";
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

void GtkPlatform::install_bridge(WebKitUserContentManager* content, const HostConfig& config) {
  if (!dispatcher_) return;
  const std::string origin = config.dev_server_url.empty() ? std::string(kContentOrigin)
                                                           : origin_of(config.dev_server_url);
  webkit_user_content_manager_register_script_message_handler(content, kBridgeHandler);
  g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_bridge_message), this);

  // The key reaches only pages of the interface's own origin: WebKit injects
  // the script only where the allow list matches, and the script checks the
  // origin again itself.
  const std::string allow = origin + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string source = bridge_script(origin, dispatcher_->key());
  for (const char* code : {source.c_str(), kLinkInterceptionScript}) {
    WebKitUserScript* script = webkit_user_script_new(
        code, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

void GtkPlatform::on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (!self->dispatcher_ || !self->view_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(self->view_);
  Caller caller;
  caller.url = uri ? uri : "";
  caller.window = "main";
  caller.webview = "main";
  self->dispatcher_->dispatch(text, caller);
  g_free(text);
}

void GtkPlatform::deliver(const std::string& webview, std::uint32_t callback, json payload) {
  if (webview != "main") return;
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  // JSON is a script expression except for one member name: in a script an
  // object's "__proto__" sets its prototype. Such payloads go through
  // JSON.parse, which keeps it an ordinary member.
  if (text.find("\"__proto__\"") != std::string::npos)
    text = "JSON.parse(" + json(text).dump() + ")";
  std::string fragment = "d(" + std::to_string(callback) + "," + text + ");";
  std::lock_guard lock(deliveries_mutex_);
  deliveries_.push_back(std::move(fragment));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_deliveries, this, nullptr);
  }
}

gboolean GtkPlatform::drain_deliveries(gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  std::deque<std::string> batch;
  {
    std::lock_guard lock(self->deliveries_mutex_);
    batch.swap(self->deliveries_);
    self->drain_scheduled_ = false;
  }
  if (!self->view_ || !self->dispatcher_) return G_SOURCE_REMOVE;
  // Answers are for the interface only: a page of another origin never
  // sees them, even one that defines the delivery function itself.
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || !self->dispatcher_->is_local(uri)) return G_SOURCE_REMOVE;
  // One script per batch keeps the order and saves a round to the web
  // process per message; a large message simply makes a larger script.
  const std::string head = std::string("((d)=>{");
  const std::string tail = std::string("})(window.") + kDeliverFunction + ");";
  std::string script;
  const auto flush = [&] {
    if (script.empty()) return;
    script = head + script + tail;
    webkit_web_view_evaluate_javascript(self->view_, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    script.clear();
  };
  for (auto& fragment : batch) {
    if (!script.empty() && script.size() + fragment.size() > kScriptBatchBytes) flush();
    script += fragment;
  }
  flush();
  return G_SOURCE_REMOVE;
}

bool GtkPlatform::allowed_navigation(const char* uri) const {
  if (!uri) return false;
  if (std::strcmp(uri, "about:blank") == 0) return true;
  if (!config_->dev_server_url.empty()) return same_origin(uri, origin_of(config_->dev_server_url));
  return same_origin(uri, kContentOrigin);
}

gboolean GtkPlatform::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Never leave the interface: links elsewhere, and files dropped outside
      // a drop zone (which WebKit turns into a file:// navigation), go nowhere.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!self->allowed_navigation(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* GtkPlatform::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the host has exactly one window
}

void GtkPlatform::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkPlatform*>(data)->loaded_once_ = true;
}

gboolean GtkPlatform::on_web_process_terminated(WebKitWebView* view,
                                                WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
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

void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tavrilon");
  webkit_application_info_set_version(info, 0, 1, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

WebKitWebView* GtkPlatform::on_automation_create_web_view(WebKitAutomationSession*,
                                                          gpointer data) {
  // WebDriver drives the one existing window.
  return static_cast<GtkPlatform*>(data)->view_;
}

}  // namespace tavrilon::gtk
