#pragma once
// GTK 3 + WebKitGTK binding of the host: the window, its web view, the
// content scheme and the automation hooks used by WebDriver.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/host_app.hpp"

namespace tavrilon::gtk {

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(std::vector<std::string> args);
  ~GtkPlatform() override;

  Status create_event_loop() override;
  Status run_event_loop(const std::function<Status()>& ready) override;
  Status create_window(const WindowConfig& window, const HostConfig& config) override;
  int exit_status() const override { return exit_status_; }

  // Ends the loop; the process then exits with `status`.
  void request_exit(int status);
  // Ends the loop because start-up failed after the loop began.
  void fail(std::string why);

  const std::vector<std::string>& args() const { return args_; }

 private:
  static void on_content_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

  bool allowed_navigation(const char* uri) const;
  void install_first_paint_probe(WebKitUserContentManager* content);

  std::vector<std::string> args_;
  const HostConfig* config_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool loaded_once_ = false;
  bool running_ = false;
  int exit_status_ = 0;
  Status loop_error_;
};

}  // namespace tavrilon::gtk
