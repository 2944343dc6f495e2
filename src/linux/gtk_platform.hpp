#pragma once
// GTK 3 + WebKitGTK binding of the host: one object plays the platform, the
// host services and the page sink for the core. Its parts live in the files
// named after them: life_cycle, window, navigation, bridge_transport,
// host_services, notifications, save_dialogs and drops_and_pastes (.cpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command_sets.hpp"
#include "core/host_app.hpp"
#include "linux/handed_files.hpp"
#include "linux/single_instance.hpp"

namespace tavrilon::gtk {

class GtkPlatform final : public Platform, public HostServices, public PageSink {
 public:
  explicit GtkPlatform(std::vector<std::string> args);
  ~GtkPlatform() override;

  Status create_event_loop() override;
  Status run_event_loop(const std::function<Status()>& ready) override;
  Status create_window(const WindowConfig& window, const HostConfig& config) override;
  int exit_status() const override { return exit_status_; }
  // The web view's data folder; known once the window exists.
  const std::string& data_dir() const { return data_dir_; }
  PageSink& page_sink() override { return *this; }
  void attach_bridge(Dispatcher& dispatcher) override { dispatcher_ = &dispatcher; }

  // PageSink: queued from any thread, handed to the page on the main thread.
  void deliver(const std::string& webview, std::uint32_t callback, json payload) override;

  // HostServices.
  void read_clipboard(std::function<void(Result<std::string>)> done) override;
  Status write_clipboard(const std::string& text) override;
  Status open_default(const std::string& uri) override;
  Status open_with(const std::string& program, const std::string& uri) override;
  void request_restart() override;
  void notify(const DesktopNotification& notification, std::function<void()> on_click,
              std::function<void(bool)> done) override;
  // save_dialogs.cpp
  void choose_save_path(const std::string& start_folder, const std::string& suggested_name,
                        std::function<void(std::optional<std::string>)> done) override;
  void choose_folder(const std::string& start_folder,
                     std::function<void(std::optional<std::string>)> done) override;
  Status reveal_file(const std::string& path) override;
  std::string data_folder() const override { return data_dir_; }

  // Ends the loop; the process then exits with `status`.
  void request_exit(int status) override;
  bool restart_requested() const { return restart_; }
  std::vector<std::string> process_args() const override {
    return args_.empty() ? args_ : std::vector<std::string>(args_.begin() + 1, args_.end());
  }
  // Any thread. Starts the installer and, once it surely runs, ends the
  // loop; the process then exits with 0. When it cannot be started the
  // failure is returned and the app goes on as before.
  Status hand_off(const std::string& program, const std::vector<std::string>& argv) override;
  bool handed_off() const { return handed_off_; }
  // Ends the loop because start-up failed after the loop began.
  void fail(std::string why);

  const std::vector<std::string>& args() const { return args_; }
  // Lets a new program have the data folder (a restart).
  void release_instance() { instance_.release(); }

 private:
  // window.cpp
  WebKitWebView* new_web_view(const HostConfig& config, bool automation);
  // The view is being destroyed: from here on nothing touches it, and what
  // was still to be delivered to it is dropped.
  void forget_view();
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer self);
  // After too many crashes: a message whose button restarts the program.
  void offer_restart();
  static constexpr std::size_t kCrashReloads = 3;  // at most, within kCrashWindow
  static constexpr std::chrono::seconds kCrashWindow{60};
  static constexpr const char* kCrashTitle = "界面无法恢复";
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

  // navigation.cpp
  void connect_navigation_policy();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  bool allowed_navigation(const char* uri) const;

  // drops_and_pastes.cpp
  struct Point {
    int x, y;
  };
  void connect_drops_and_pastes();
  // Follows the drag whose URI list is kept; none forgets it.
  void track_drag(GdkDragContext* context);
  // Reads the first picture among `uris` and hands it to the page: dropped
  // at `at`, or pasted.
  void hand_over_files(std::vector<std::string> uris, std::optional<Point> at);
  void hand_over(const HandedFile& file, std::optional<Point> at);
  void paste_picture();
  void paste_from(std::vector<ClipboardChoice> choices);

  // bridge_transport.cpp
  void install_bridge(WebKitUserContentManager* content, const HostConfig& config);
  static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean drain_deliveries(gpointer self);

  // notifications.cpp
  GApplication* notification_sender();
  void send_notification(const DesktopNotification& n, bool markup, std::function<void()> on_click);
  void notification_clicked(const std::string& tag);

  std::vector<std::string> args_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::string data_dir_;
  SingleInstance instance_;
  std::string start_url_;
  std::deque<std::chrono::steady_clock::time_point> crash_reloads_;
  bool restart_offered_ = false;
  bool running_ = false;
  int exit_status_ = 0;
  bool restart_ = false;
  bool handed_off_ = false;
  Dispatcher* dispatcher_ = nullptr;
  std::mutex deliveries_mutex_;
  std::deque<std::string> deliveries_;  // script fragments, in send order
  std::atomic<bool> view_gone_{false};
  bool drain_scheduled_ = false;
  // The URI list of the drag over the view, for its drop.
  GdkDragContext* drag_context_ = nullptr;
  std::string drag_uris_;
  Status loop_error_;
  // Last, so they go first: a dropped click ends its channel through the
  // deliveries above.
  struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  std::unique_ptr<GApplication, Unref> notifier_;
  std::map<std::string, std::function<void()>> clicks_;  // by notification tag
};

}  // namespace tavrilon::gtk
