// The bridge between the page and the dispatcher: script messages in,
// deliveries out.
#include <string>

#include "core/bridge/bridge_script.hpp"
#include "linux/gtk_platform.hpp"

namespace tavrilon::gtk {
namespace {

// Deliveries are batched into scripts of about this size.
constexpr std::size_t kScriptBatchBytes = 1u << 20;

}  // namespace

void GtkPlatform::install_bridge(WebKitUserContentManager* content, const HostConfig& config) {
  if (!dispatcher_) return;
  const std::string origin = content_origin(config);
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
  // Nobody is listening once the view is gone.
  if (webview != "main" || view_gone_) return;
  std::string fragment = delivery_fragment(callback, payload);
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
  std::string script;
  const auto flush = [&] {
    if (script.empty()) return;
    script = delivery_script(script);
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

}  // namespace tavrilon::gtk
