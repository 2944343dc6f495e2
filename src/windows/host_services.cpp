// What the core's commands ask of the system: the clipboard and opening
// addresses.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstring>

#include "core/os/os.hpp"
#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

// The shell from any thread: it wants COM on the calling thread.
Status shell_open(const std::wstring& file, const wchar_t* parameters) {
  // S_FALSE, for a thread already in such an apartment, counts as success and needs its own
  // CoUninitialize. If the thread has the other threading model the call fails: the shell is still
  // asked, but nothing may be undone afterwards.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), parameters, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  // ShellExecuteW reports success by a value above 32. A missing file gives 2, so the message ends
  // in "(2)".
  if (result <= 32) return Error{"the address could not be opened (" + std::to_string(static_cast<long long>(result)) + ")"};
  return {};
}

// Closes the clipboard on each way out of a function, but only if this object opened it; while it
// is open, other programs cannot open it.
struct ClipboardLock {
  bool open;
  explicit ClipboardLock(HWND owner) : open(OpenClipboard(owner) != FALSE) {}
  ~ClipboardLock() { if (open) CloseClipboard(); }
};

}  // namespace

void WinPlatform::read_clipboard(std::function<void(Result<std::string>)> done) {
  const auto unavailable = [] { return Error{"The clipboard contents were not available or were not text"}; };
  ClipboardLock lock(window_);
  if (!lock.open) return done(unavailable());
  // The handle stays the clipboard's property: it is locked, copied from and unlocked, but never
  // freed here. Null means there is no text to be had.
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const auto* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  if (!text) return done(unavailable());
  std::string out = utf8(text);
  GlobalUnlock(data);
  done(std::move(out));
}

Status WinPlatform::write_clipboard(const std::string& text) {
  const std::wstring w = wide(text);
  ClipboardLock lock(window_);
  if (!lock.open) return Error{"the clipboard is in use"};
  // Emptying also makes window_ the clipboard's owner, so it has to come after the open and before
  // the new data is set.
  EmptyClipboard();
  // The clipboard wants movable memory and text with its terminator, hence the + 1: "ab" takes 3
  // units, 6 bytes.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  if (!memory) return Error{"out of memory"};
  std::memcpy(GlobalLock(memory), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  // On success the system owns the memory and it must not be freed here; only after a failure is
  // it still ours.
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    GlobalFree(memory);
    return Error{"the clipboard did not take the text"};
  }
  return {};
}

// The address itself is what the shell opens, so the user's default program for it is chosen.
Status WinPlatform::open_default(const std::string& uri) { return shell_open(wide(uri), nullptr); }

Status WinPlatform::open_with(const std::string& program, const std::string& uri) {
  // The address is the program's one argument, quoted as the C runtime reads it.
  const std::wstring parameters = wide(os::quote_windows_argument(uri));
  return shell_open(wide(program), parameters.c_str());
}

}  // namespace tavrilon::win
