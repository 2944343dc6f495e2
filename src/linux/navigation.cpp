// Where the web view may go: the interface and nowhere else, in one window.
#include <cstring>

#include "linux/gtk_platform.hpp"

namespace tavrilon::gtk {

void GtkPlatform::connect_navigation_policy() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // The host has exactly one window: requests for another get none.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
}

bool GtkPlatform::allowed_navigation(const char* uri) const {
  if (!uri) return false;
  if (std::strcmp(uri, "about:blank") == 0) return true;
  // The interface is what the bridge calls local: the content origin, or the
  // development server's.
  return dispatcher_ && dispatcher_->is_local(uri);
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

}  // namespace tavrilon::gtk
