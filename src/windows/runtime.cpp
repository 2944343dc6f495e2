// The WebView2 runtime: found through WebView2Loader.dll beside the
// program, and the task dialog shown when it is missing.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <filesystem>

#include "core/os/os.hpp"
#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

constexpr const wchar_t* kDownloadPage = L"https://developer.microsoft.com/microsoft-edge/webview2/";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  CreateEnvironment create = nullptr;
  AvailableVersion version = nullptr;
};

// Loaded once, by its full path: never from the search path, where another
// folder's DLL could stand in for it. Kept for the life of the process.
const Loader& loader() {
  static const Loader loaded = [] {
    Loader l;
    auto program = os::own_program();
    if (!program) return l;
    const std::wstring path = (program->parent_path() / L"WebView2Loader.dll").wstring();
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return l;
    l.create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    l.version = reinterpret_cast<AvailableVersion>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    return l;
  }();
  return loaded;
}

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    const auto* link = reinterpret_cast<const wchar_t*>(lparam);
    // The dialog's one link; nothing else is opened from here.
    if (link && std::wstring_view(link) == kDownloadPage)
      ShellExecuteW(nullptr, L"open", link, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

WebViewRuntime loader_runtime() {
  WebViewRuntime runtime;
  runtime.version = [](std::wstring& version) -> HRESULT {
    // A missing loader counts as a missing runtime: nothing can start one.
    const Loader& l = loader();
    if (!l.version || !l.create) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    LPWSTR text = nullptr;
    const HRESULT hr = l.version(nullptr, &text);
    if (FAILED(hr)) return hr;
    if (!text) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    version = text;
    CoTaskMemFree(text);
    return S_OK;
  };
  runtime.create_environment = [](const wchar_t* folder,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
    const Loader& l = loader();
    if (!l.create) {
      done->Release();
      return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    const HRESULT hr = l.create(nullptr, folder, nullptr, done);
    done->Release();
    return hr;
  };
  return runtime;
}

void WinPlatform::show_runtime_missing() const {
  const std::wstring content =
      std::wstring(L"Could not find the WebView2 Runtime.\n\n"
                   L"Make sure it is installed, or download it from <A HREF=\"") +
      kDownloadPage +
      L"\">the WebView2 Runtime download page</A>.\n\n"
      L"You may have it installed on another user account, but it is not available for this one.";
  TASKDIALOGCONFIG dialog{};
  dialog.cbSize = sizeof dialog;
  dialog.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  dialog.dwCommonButtons = TDCBF_OK_BUTTON;
  dialog.pszWindowTitle = L"Error";
  dialog.pszMainIcon = TD_ERROR_ICON;
  dialog.pszContent = content.c_str();
  dialog.pfCallback = on_dialog_event;
  TaskDialogIndirect(&dialog, nullptr, nullptr, nullptr);
}

}  // namespace tavrilon::win
