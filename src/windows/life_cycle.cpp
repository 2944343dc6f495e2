// The event loop and how it ends: exit, restart, a start-up failure or the
// hand-off to the update installer.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "core/os/os.hpp"
#include "windows/win_platform.hpp"

namespace tavrilon::win {

WinPlatform::WinPlatform(WebViewRuntime runtime) : runtime_(std::move(runtime)) {}

WinPlatform::~WinPlatform() {
  remove_notification_icon();
  if (window_) DestroyWindow(window_);
  drop_environment();
}

Status WinPlatform::create_event_loop() {
  // The web view and the shell want a single-threaded apartment.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) return Error{"COM could not be initialized (" + std::to_string(hr) + ")"};
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"TavrilonWindow";
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Error{"the window class could not be registered"};
  return {};
}

Status WinPlatform::run_event_loop(const std::function<Status()>& ready) {
  running_ = true;
  // The window is created once the loop runs.
  if (auto s = ready(); !s) fail(s.error());
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running_ = false;
  // Whatever was still to be delivered has nowhere to go.
  {
    std::lock_guard lock(deliveries_mutex_);
    deliveries_.clear();
    delivery_target_ = nullptr;
  }
  if (window_) DestroyWindow(window_);
  remove_notification_icon();
  close_web_view();
  // The environment stays until the process ends: a restart waits for its
  // browser process to end (wait_for_browser_exit).
  return loop_error_;
}

void WinPlatform::request_exit(int status) {
  exit_status_ = status;
  end_loop();
}

void WinPlatform::fail(std::string why) {
  if (loop_error_) loop_error_ = Error{std::move(why)};
  end_loop();
}

// The window going ends the loop (window_gone). It goes on a later turn of
// the loop: an exit or restart the page asks for arrives inside the web
// view's message handler, and closing the view there would release that
// handler while it runs.
void WinPlatform::end_loop() {
  if (window_ && PostMessageW(window_, kExitMessage, 0, 0)) return;
  if (window_) DestroyWindow(window_);
  else PostQuitMessage(0);
}

void WinPlatform::request_restart() {
  restart_ = true;
  request_exit(0);
}

std::vector<std::string> WinPlatform::process_args() const { return os::own_arguments(); }

Status WinPlatform::hand_off(const std::string& program, const std::vector<std::string>& argv) {
  // The shell is asked from this thread, which may be a worker.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = wide(program);
  const std::wstring parameters = argv.size() > 1 ? wide(argv[1]) : std::wstring();
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW));
  if (SUCCEEDED(com)) CoUninitialize();
  // A program the shell could not start leaves the app as it was, with the
  // reason for the page; ending now would lose the update and the app.
  if (result <= 32)
    return Error{"The installer could not be started (" + std::to_string(static_cast<long long>(result)) + ")"};
  // The installer waits for this process to end before it replaces the program.
  HWND target;
  {
    std::lock_guard lock(deliveries_mutex_);
    target = delivery_target_;
  }
  if (!target || !PostMessageW(target, kHandedOffMessage, 0, 0)) {
    std::fflush(nullptr);
    ExitProcess(0);
  }
  return {};
}

}  // namespace tavrilon::win
