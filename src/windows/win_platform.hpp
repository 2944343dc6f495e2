#pragma once
// Win32 + WebView2 binding of the host: one object plays the platform, the
// host services and the page sink for the core. Its parts live in the files
// named after them: life_cycle, window, runtime, web_view, content,
// navigation, bridge_transport, host_services, notifications and
// save_dialog (.cpp).
// Every web view handler returns before anything closes the view: what a
// handler decides that ends or replaces the view is posted to the window.
#include <windows.h>

#include <shobjidl.h>

#include "WebView2.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/host_app.hpp"
#include "windows/com.hpp"

namespace tavrilon::win {

// What the layer needs of the WebView2 runtime. The program uses the loader
// DLL beside it (loader_runtime); the tests put a double of the web view here.
struct WebViewRuntime {
  // The installed runtime's version; a failure means there is none.
  std::function<HRESULT(std::wstring& version)> version;
  std::function<HRESULT(const wchar_t* user_data_folder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>
      create_environment;
};
WebViewRuntime loader_runtime();

class WinPlatform final : public Platform, public HostServices, public PageSink {
 public:
  explicit WinPlatform(WebViewRuntime runtime);
  ~WinPlatform() override;

  Status create_event_loop() override;
  Status run_event_loop(const std::function<Status()>& ready) override;
  Status create_window(const WindowConfig& window, const HostConfig& config) override;
  int exit_status() const override { return exit_status_; }
  PageSink& page_sink() override { return *this; }
  void attach_bridge(Dispatcher& dispatcher) override { dispatcher_ = &dispatcher; }
  // The web view's data folder (UTF-8); known once the window exists.
  const std::string& data_dir() const { return data_dir_; }

  // PageSink: queued from any thread, run in the page on the window's thread.
  void deliver(const std::string& webview, std::uint32_t callback, json payload) override;

  // HostServices.
  void read_clipboard(std::function<void(Result<std::string>)> done) override;
  Status write_clipboard(const std::string& text) override;
  Status open_default(const std::string& uri) override;
  Status open_with(const std::string& program, const std::string& uri) override;
  void request_exit(int status) override;
  void request_restart() override;
  void notify(const DesktopNotification& notification, std::function<void()> on_click,
              std::function<void(bool)> done) override;
  std::vector<std::string> process_args() const override;
  Status hand_off(const std::string& program, const std::vector<std::string>& argv) override;
  void choose_save_path(const std::string& start_folder, const std::string& suggested_name,
                        std::function<void(std::optional<std::string>)> done) override;
  void choose_folder(const std::string& start_folder, std::function<void(std::optional<std::string>)> done) override;
  Status reveal_file(const std::string& path) override;
  std::string data_folder() const override { return data_dir_; }

  bool restart_requested() const { return restart_; }
  bool handed_off() const { return handed_off_; }
  // After the loop: waits (pumping messages) until the web view's browser
  // process has ended, at most kBrowserExitLimit. False when it did not
  // say so in time.
  bool wait_for_browser_exit();
  // Ends the loop because start-up failed after the loop began.
  void fail(std::string why);

  // Messages of the main window.
  static constexpr UINT kDrainMessage = WM_APP + 1;
  static constexpr UINT kHandedOffMessage = WM_APP + 2;
  static constexpr UINT kNotifyIconMessage = WM_APP + 3;
  static constexpr UINT kOfferRestartMessage = WM_APP + 4;  // wparam: Loss
  static constexpr UINT kExitMessage = WM_APP + 5;
  static constexpr UINT kRecoverMessage = WM_APP + 6;  // wparam: Loss
  static constexpr UINT kAskUnresponsiveMessage = WM_APP + 7;
  static constexpr UINT kRecreateMessage = WM_APP + 8;
  static constexpr UINT kFileDialogMessage = WM_APP + 9;
  // Timers of the main window.
  static constexpr UINT_PTR kRetryTimer = 1;
  static constexpr UINT_PTR kBrowserExitTimer = 2;

  // How long the old browser process may take to end before a restart or
  // a new web view goes ahead without it.
  static constexpr std::chrono::milliseconds kBrowserExitLimit{5000};

 private:
  // What took the page away.
  enum class Loss : WPARAM {
    page,          // its renderer process ended
    browser,       // the browser process ended, and the view with it
    not_recreated  // the view could not be made again after that
  };

  // window.cpp
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void fit_web_view();
  void window_gone();
  void end_loop();
  void raise();
  void offer_restart(Loss loss);
  void ask_about_unresponsive_page();

  // runtime.cpp
  void show_runtime_missing() const;

  // web_view.cpp
  Status create_web_view();
  Status creation_failed(HRESULT result);
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void watch_browser_exit();
  void drop_environment();
  void close_web_view();
  void apply_settings();
  void load_interface();
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void page_unresponsive();
  void recover(Loss loss);
  void recreate();
  static constexpr std::size_t kCrashReloads = 3;  // at most, within kCrashWindow
  static constexpr std::chrono::seconds kCrashWindow{60};
  // Creation is tried this often when the data folder is still held.
  static constexpr int kCreationTries = 5;
  static constexpr UINT kFirstRetryDelayMs = 250;  // doubled for each further try
  // An unresponsive page is asked about once it has been reported so this
  // long; reports further apart than kUnresponsiveGap are separate spells.
  static constexpr std::chrono::seconds kUnresponsiveAsk{10};
  static constexpr std::chrono::seconds kUnresponsiveGap{30};

  // content.cpp
  void serve_content_requests();

  // navigation.cpp
  void connect_navigation_policy();
  bool allowed_navigation(const std::string& uri) const;

  // bridge_transport.cpp
  // Adds the page's scripts and the message handler; `ready` runs once
  // every script is in place for the next document.
  void install_bridge(std::function<void()> ready);
  void drain_deliveries();

  // save_dialog.cpp
  struct FileChoice {
    bool folder;  // the folder chooser, else the save dialog
    std::string start_folder;
    std::string suggested_name;
    std::function<void(std::optional<std::string>)> done;
  };
  void choose_file(FileChoice choice);
  void show_next_file_dialog();
  std::optional<std::string> run_file_dialog(const FileChoice& choice);
  bool close_file_dialog_first();
  void cancel_file_choices();

  // notifications.cpp
  void notification_clicked();
  void remove_notification_icon();
  void notification_area_restarted();

  WebViewRuntime runtime_;
  const HostConfig* config_ = nullptr;
  HWND window_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  int min_width_ = 0, min_height_ = 0;  // logical, of the client area
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  unsigned view_generation_ = 0;  // counts the views made and closed
  bool had_web_view_ = false;     // the page has been up once
  int creation_tries_ = 0;        // of the web view being made now
  HRESULT creation_error_ = S_OK;
  // The browser process of the environment and whether it has ended.
  bool exit_watched_ = false;
  EventRegistrationToken browser_exit_token_{};
  UINT32 browser_pid_ = 0;
  bool browser_exited_ = false;
  bool recreate_pending_ = false;  // once that browser process has ended
  std::string data_dir_;
  std::wstring start_url_;
  std::string content_origin_;
  std::deque<std::chrono::steady_clock::time_point> crash_reloads_;
  bool restart_offered_ = false;
  // The spell of unresponsiveness reported now, if any.
  std::optional<std::chrono::steady_clock::time_point> unresponsive_since_;
  std::chrono::steady_clock::time_point unresponsive_last_{};
  bool unresponsive_asked_ = false;
  bool unresponsive_asking_ = false;  // the question is on screen
  bool running_ = false;
  int exit_status_ = 0;
  bool restart_ = false;
  bool handed_off_ = false;
  Status loop_error_;
  Dispatcher* dispatcher_ = nullptr;

  std::mutex deliveries_mutex_;
  std::deque<std::string> deliveries_;  // script fragments, in send order
  HWND delivery_target_ = nullptr;      // the window while it exists, under the lock
  bool drain_posted_ = false;

  // A notification-area icon shows the balloons; a click on one runs the
  // last notification's click.
  bool notify_icon_ = false;
  std::function<void()> pending_click_;

  // The save dialog or folder chooser on screen, and the requests after it.
  Com<IFileDialog> file_dialog_;
  std::deque<FileChoice> file_choices_;
  bool close_after_file_dialog_ = false;  // the window goes once it is closed
};

}  // namespace tavrilon::win
