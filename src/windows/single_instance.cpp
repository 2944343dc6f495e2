#include "windows/single_instance.hpp"

#include <cstdint>
#include <cwctype>

namespace tavrilon::win {
namespace {

// A name for the folder, the same in every process: FNV-1a of the path
// without case, as Windows compares paths.
std::wstring instance_name(const std::wstring& data_dir) {
  std::uint64_t h = 14695981039346656037ull;
  for (wchar_t c : data_dir) {
    h ^= static_cast<std::uint16_t>(std::towlower(c));
    h *= 1099511628211ull;
  }
  wchar_t text[17];
  swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(h));
  return std::wstring(L"tavrilon-instance-") + text;
}

struct Search {
  const wchar_t* name;
  HWND found;
};

HWND find_window(const std::wstring& name) {
  Search search{name.c_str(), nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (!GetPropW(window, s->name)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

UINT SingleInstance::raise_message() {
  static const UINT message = RegisterWindowMessageW(L"tavrilon-raise");
  return message;
}

SingleInstance::Role SingleInstance::claim(const std::wstring& data_dir) {
  name_ = instance_name(data_dir);
  mutex_ = CreateMutexW(nullptr, FALSE, (L"Local\\" + name_).c_str());
  if (!mutex_) return Role::first;  // no lock to be had: run alone as before
  // A program that ends (a restart) lets go within moments; one that starts
  // shows its window within moments.
  const ULONGLONG deadline = GetTickCount64() + 3000;
  for (;;) {
    const DWORD got = WaitForSingleObject(mutex_, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return Role::first;
    if (HWND other = find_window(name_)) {
      // This start is the user's, so it may hand the foreground on.
      DWORD pid = 0;
      GetWindowThreadProcessId(other, &pid);
      AllowSetForegroundWindow(pid);
      PostMessageW(other, raise_message(), 0, 0);
      CloseHandle(mutex_);
      mutex_ = nullptr;
      return Role::handed_over;
    }
    if (GetTickCount64() > deadline) {
      // Held, yet nobody answers: better a second window than none.
      CloseHandle(mutex_);
      mutex_ = nullptr;
      return Role::first;
    }
    Sleep(100);
  }
}

void SingleInstance::listen(HWND window) {
  if (!mutex_ || !window) return;
  window_ = window;
  SetPropW(window, name_.c_str(), reinterpret_cast<HANDLE>(1));
}

void SingleInstance::release() {
  if (window_ && IsWindow(window_)) RemovePropW(window_, name_.c_str());
  window_ = nullptr;
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  mutex_ = nullptr;
}

}  // namespace tavrilon::win
