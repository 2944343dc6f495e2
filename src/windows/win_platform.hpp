#pragma once
// Win32 + WebView2 binding of the host: one object plays the platform, the
// host services and the page sink for the core. Its parts live in the files
// named after them: life_cycle, window, runtime, web_view, content,
// navigation, bridge_transport, host_services and notifications (.cpp).
#include <windows.h>

#include "WebView2.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_app.hpp"
#include "windows/com.hpp"
#include "windows/single_instance.hpp"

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

  bool restart_requested() const { return restart_; }
  bool handed_off() const { return handed_off_; }
  // Lets a new program have the data folder (a restart).
  void release_instance() { instance_.release(); }
  // Ends the loop because start-up failed after the loop began.
  void fail(std::string why);

  // Messages of the main window.
  static constexpr UINT kDrainMessage = WM_APP + 1;
  static constexpr UINT kHandedOffMessage = WM_APP + 2;
  static constexpr UINT kNotifyIconMessage = WM_APP + 3;
  static constexpr UINT kOfferRestartMessage = WM_APP + 4;

 private:
  // window.cpp
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void fit_web_view();
  void window_gone();
  void raise();
  void offer_restart();

  // runtime.cpp
  void show_runtime_missing() const;

  // web_view.cpp
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void apply_settings();
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  static constexpr std::size_t kCrashReloads = 3;  // at most, within kCrashWindow
  static constexpr std::chrono::seconds kCrashWindow{60};

  // content.cpp
  void serve_content_requests();

  // navigation.cpp
  void connect_navigation_policy();
  bool allowed_navigation(const std::string& uri) const;

  // bridge_transport.cpp
  void install_bridge();
  void drain_deliveries();

  // notifications.cpp
  void notification_clicked();
  void remove_notification_icon();

  WebViewRuntime runtime_;
  const HostConfig* config_ = nullptr;
  HWND window_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  int min_width_ = 0, min_height_ = 0;  // logical, of the client area
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::string data_dir_;
  std::wstring start_url_;
  std::string content_origin_;
  SingleInstance instance_;
  std::deque<std::chrono::steady_clock::time_point> crash_reloads_;
  bool restart_offered_ = false;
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
};

}  // namespace tavrilon::win
