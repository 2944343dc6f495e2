// Desktop notifications: a balloon of a notification-area icon that exists
// only while one is shown; a click on it raises the window and opens the
// task.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

constexpr UINT kIconId = 1;

template <std::size_t N>
void copy_text(wchar_t (&out)[N], const std::string& text) {
  const std::wstring w = wide(text);
  const std::size_t n = std::min(w.size(), N - 1);
  std::copy_n(w.c_str(), n, out);
  out[n] = L'\0';
}

}  // namespace

void WinPlatform::notify(const DesktopNotification& notification, std::function<void()> on_click,
                         std::function<void(bool)> done) {
  if (!window_) return done(false);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  if (!notify_icon_) {
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kNotifyIconMessage;
    data.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(window_, GCLP_HICONSM));
    if (!data.hIcon) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    copy_text(data.szTip, config_ ? config_->product_name : std::string("Tavrilon"));
    // Without a notification area there is nowhere to show it: no failure.
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return done(false);
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    notify_icon_ = true;
  }
  data.uFlags = NIF_INFO;
  copy_text(data.szInfoTitle, notification.title);
  copy_text(data.szInfo, notification.body);
  data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return done(false);
  // One balloon at a time: a newer one drops the former one's click.
  pending_click_ = std::move(on_click);
  done(true);
}

void WinPlatform::notification_clicked() {
  raise();
  auto click = std::exchange(pending_click_, nullptr);
  remove_notification_icon();
  if (click) click();
}

void WinPlatform::remove_notification_icon() {
  if (!notify_icon_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  notify_icon_ = false;
}

// The shell started again (Explorer restarted): the icon went with the old
// one, and with it its balloon and click. The next notification adds it
// again; re-adding it now would leave a bare icon with no balloon.
void WinPlatform::notification_area_restarted() {
  notify_icon_ = false;
  pending_click_ = nullptr;
}

}  // namespace tavrilon::win
