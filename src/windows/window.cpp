// The main window: how it is made and sized, and what happens when it or
// its web view ends.
#include <windows.h>

#include <commctrl.h>
#include <dwmapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/os/os.hpp"
#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// The outer size of a window whose client area is `width` x `height`
// logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

// Sent to every top-level window when the shell's task bar starts again.
UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// The work area of the monitor the window is on (or nearest to).
RECT work_area(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
  RECT all{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &all, 0);
  return all;
}

// `size`, no larger than `area`.
SIZE clipped(SIZE size, const RECT& area) {
  return {std::min(size.cx, area.right - area.left), std::min(size.cy, area.bottom - area.top)};
}

// The title bar follows the system's light or dark setting for apps.
void follow_system_theme(HWND window) {
  DWORD light = 1, size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    light = 1;
  const BOOL dark = light == 0;
  // DWMWA_USE_IMMERSIVE_DARK_MODE; builds of Windows 10 before 20H1 know it
  // as 19.
  if (FAILED(DwmSetWindowAttribute(window, 20, &dark, sizeof dark)))
    DwmSetWindowAttribute(window, 19, &dark, sizeof dark);
}

// An icon from the 32 x 32 RGBA pixels of the configuration, for a build
// without the icon resource.
HICON icon_from_pixels(std::span<const std::uint8_t> rgba) {
  if (rgba.size() != kWindowIconBytes) return nullptr;
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = static_cast<LONG>(kWindowIconSide);
  h.bV5Height = -static_cast<LONG>(kWindowIconSide);
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA -> BGRA
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(kWindowIconSide, kWindowIconSide, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

// %LOCALAPPDATA%\<identifier>, made when missing.
Result<std::wstring> make_data_folder(const std::string& identifier) {
  PWSTR base = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)))
    return Error{"the local application-data folder is unknown"};
  std::wstring folder = std::wstring(base) + L"\\" + wide(identifier);
  CoTaskMemFree(base);
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return Error{"cannot use the data folder " + utf8(folder)};
  return folder;
}

// A question over the window with two answers; gives the one chosen (0 when
// it was dismissed).
int ask(HWND window, const wchar_t* title, PCWSTR icon, const std::wstring& content,
        const TASKDIALOG_BUTTON (&buttons)[2], int preferred) {
  TASKDIALOGCONFIG dialog{};
  dialog.cbSize = sizeof dialog;
  dialog.hwndParent = window;
  dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  dialog.pszWindowTitle = title;
  dialog.pszMainIcon = icon;
  dialog.pszMainInstruction = title;
  dialog.pszContent = content.c_str();
  dialog.cButtons = 2;
  dialog.pButtons = buttons;
  dialog.nDefaultButton = preferred;
  int chosen = 0;
  TaskDialogIndirect(&dialog, &chosen, nullptr, nullptr);
  return chosen;
}

}  // namespace

Status WinPlatform::create_window(const WindowConfig& window, const HostConfig& config) {
  config_ = &config;
  // Same folder for every run and version, so the stored session survives
  // restarts and updates.
  auto folder = make_data_folder(config.identifier);
  if (!folder) return Error{folder.error()};
  data_dir_ = utf8(*folder);
  // The id the installer's shortcut carries: notifications and the task-bar
  // button are then attributed to the installed program. A second program
  // on the same folder opens a window of its own: its web view joins the
  // same browser process and storage.
  SetCurrentProcessExplicitAppUserModelID(wide(config.identifier).c_str());

  std::wstring version;
  if (!runtime_.version || FAILED(runtime_.version(version))) {
    show_runtime_missing();
    return Error{"the WebView2 runtime is missing"};
  }

  min_width_ = window.min_width;
  min_height_ = window.min_height;
  // Where the system places new windows; the size follows once the window
  // knows its monitor's scale.
  const std::wstring title = wide(window.title);
  window_ = CreateWindowExW(kExStyle, L"TavrilonWindow", title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) return Error{"the main window could not be created"};
  dpi_ = GetDpiForWindow(window_);
  if (!window.resizable)
    SetWindowLongPtrW(window_, GWL_STYLE, GetWindowLongPtrW(window_, GWL_STYLE) & ~(WS_THICKFRAME | WS_MAXIMIZEBOX));
  // Whole inside the work area of its monitor: on a small screen the
  // largest size that fits, moved in where the system's place would cut it.
  const RECT work = work_area(window_);
  const SIZE size = clipped(outer_size(window.width, window.height, dpi_), work);
  RECT placed{};
  GetWindowRect(window_, &placed);
  const LONG x = std::clamp(placed.left, work.left, work.right - size.cx);
  const LONG y = std::clamp(placed.top, work.top, work.bottom - size.cy);
  SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  follow_system_theme(window_);
  if (!GetClassLongPtrW(window_, GCLP_HICON)) {
    if (HICON icon = icon_from_pixels(config.window_icon)) {
      SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
  }
  {
    std::lock_guard lock(deliveries_mutex_);
    delivery_target_ = window_;
  }

  content_origin_ = content_origin(config);
  start_url_ = wide(config.dev_server_url.empty() ? std::string(embedded_origin()) + "/" : config.dev_server_url);

  // The web view comes up while the window shows.
  if (window.visible) {
    ShowWindow(window_, window.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    if (window.focused) SetForegroundWindow(window_);
  }
  return create_web_view();
}

LRESULT CALLBACK WinPlatform::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinPlatform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || self->window_ != window) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT WinPlatform::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_GETMINMAXINFO: {
      // The minimum is of the client area, in logical pixels, and never
      // more than the work area holds.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE least = clipped(outer_size(min_width_, min_height_, dpi_), work_area(window_));
      info->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      const auto* r = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lparam && std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0)
        follow_system_theme(window_);
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      break;
    case kDrainMessage:
      drain_deliveries();
      return 0;
    case kHandedOffMessage:
      handed_off_ = true;
      request_exit(0);
      return 0;
    case kExitMessage:
      if (!close_file_dialog_first()) DestroyWindow(window_);
      return 0;
    case WM_CLOSE:
      if (close_file_dialog_first()) return 0;
      break;
    case kFileDialogMessage:
      show_next_file_dialog();
      return 0;
    case kRecoverMessage:
      recover(static_cast<Loss>(wparam));
      return 0;
    case kRecreateMessage:
      if (recreate_pending_) recreate();
      return 0;
    case kAskUnresponsiveMessage:
      ask_about_unresponsive_page();
      return 0;
    case kOfferRestartMessage:
      offer_restart(static_cast<Loss>(wparam));
      return 0;
    case WM_TIMER:
      KillTimer(window_, wparam);
      if (wparam == kRetryTimer) {
        if (auto s = create_web_view(); !s) fail(s.error());
      } else if (wparam == kBrowserExitTimer && recreate_pending_) {
        recreate();
      }
      return 0;
    case kNotifyIconMessage:
      if (LOWORD(lparam) == NIN_BALLOONUSERCLICK) {
        notification_clicked();
      } else if (LOWORD(lparam) == NIN_BALLOONTIMEOUT) {
        pending_click_ = nullptr;
        remove_notification_icon();
      }
      return 0;
    case WM_DESTROY:
      window_gone();
      return 0;
    default:
      if (message == taskbar_created_message()) {
        notification_area_restarted();
        return 0;
      }
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void WinPlatform::fit_web_view() {
  if (!controller_ || !window_) return;
  RECT r;
  GetClientRect(window_, &r);
  controller_->put_Bounds(r);
}

void WinPlatform::raise() {
  if (!window_) return;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The window is the last one: its end ends the loop, with the status an
// exit asked for (0 for the close button).
void WinPlatform::window_gone() {
  {
    std::lock_guard lock(deliveries_mutex_);
    delivery_target_ = nullptr;
    deliveries_.clear();
  }
  remove_notification_icon();
  close_web_view();
  window_ = nullptr;
  cancel_file_choices();
  PostQuitMessage(0);
}

// Says what took the page away. For a page the view is still there and
// 关闭 only closes the message; without a view the window has nothing left
// to show and 关闭 closes it.
void WinPlatform::offer_restart(Loss loss) {
  if (!window_ || restart_offered_) return;
  restart_offered_ = true;
  constexpr int kRestart = 100, kClose = 101;
  const TASKDIALOG_BUTTON buttons[] = {{kRestart, L"重新启动"}, {kClose, L"关闭"}};
  const std::wstring times = std::to_wstring(kCrashReloads + 1);
  std::wstring content;
  switch (loss) {
    case Loss::page:
      content = L"界面在一分钟内意外退出了 " + times + L" 次。";
      break;
    case Loss::browser:
      content = L"显示界面的 WebView2 浏览器进程意外退出了。界面在一分钟内已意外退出 " + times +
                L" 次，不再自动恢复。";
      break;
    case Loss::not_recreated: {
      wchar_t code[16];
      swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(creation_error_));
      content = std::wstring(L"显示界面的 WebView2 浏览器进程意外退出了，重新创建界面没有成功（错误 ") + code + L"）。";
      break;
    }
  }
  content += L"重新启动应用后可继续使用，登录状态会保留。";
  const int chosen = ask(window_, L"界面无法恢复", TD_ERROR_ICON, content, buttons, kRestart);
  restart_offered_ = false;
  if (chosen == kRestart) request_restart();
  else if (!view_) request_exit(0);
}

// Asked once per spell: waiting leaves the page to finish its work.
void WinPlatform::ask_about_unresponsive_page() {
  if (!window_ || !view_ || unresponsive_asking_) return;
  unresponsive_asking_ = true;
  constexpr int kWait = 100, kReload = 101;
  const TASKDIALOG_BUTTON buttons[] = {{kWait, L"等待"}, {kReload, L"重新加载"}};
  const int chosen = ask(window_, L"界面没有响应", TD_WARNING_ICON,
                         L"界面已有一段时间没有响应。可以等它做完手头的工作，也可以重新加载界面：未保存的编辑会丢失，登录状态会保留。",
                         buttons, kWait);
  unresponsive_asking_ = false;
  if (chosen == kReload) load_interface();
}

}  // namespace tavrilon::win
