// Where a saved file goes: the system's save dialog and folder chooser over
// the main window, and showing a saved file in Explorer.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>

#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The dialog's common set-up: where it starts and what it may return.
HRESULT prepare(IFileDialog* dialog, const std::string& start_folder, FILEOPENDIALOGOPTIONS wanted) {
  FILEOPENDIALOGOPTIONS options = 0;
  HRESULT hr = dialog->GetOptions(&options);
  if (SUCCEEDED(hr)) hr = dialog->SetOptions(options | wanted | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
  if (FAILED(hr)) return hr;
  // A folder that is gone (a removed drive, a deleted folder) leaves the
  // start to the system.
  const std::wstring folder = wide(start_folder);
  if (!folder.empty() && is_folder(folder)) {
    Com<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(item.put()))))
      dialog->SetFolder(item.get());
  }
  return S_OK;
}

// The extension of `name` without its dot, for names typed without one.
std::wstring extension_of(const std::wstring& name) {
  const auto dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

}  // namespace

void WinPlatform::choose_save_path(const std::string& start_folder, const std::string& suggested_name,
                                   std::function<void(std::optional<std::string>)> done) {
  choose_file(FileChoice{false, start_folder, suggested_name, std::move(done)});
}

void WinPlatform::choose_folder(const std::string& start_folder,
                                std::function<void(std::optional<std::string>)> done) {
  choose_file(FileChoice{true, start_folder, {}, std::move(done)});
}

// The dialog is modal and pumps messages; it never runs inside the caller,
// which may be the web view's message handler. One dialog at a time: a
// request made while one shows waits for it.
void WinPlatform::choose_file(FileChoice choice) {
  if (!window_) return choice.done(std::nullopt);
  file_choices_.push_back(std::move(choice));
  if (!file_dialog_) PostMessageW(window_, kFileDialogMessage, 0, 0);
}

void WinPlatform::show_next_file_dialog() {
  if (file_dialog_ || file_choices_.empty() || !window_) return;
  FileChoice choice = std::move(file_choices_.front());
  file_choices_.pop_front();
  std::optional<std::string> chosen = run_file_dialog(choice);
  // Closed because the window is going: nothing is saved.
  if (close_after_file_dialog_) chosen.reset();
  choice.done(std::move(chosen));
  if (close_after_file_dialog_) {
    close_after_file_dialog_ = false;
    if (window_) DestroyWindow(window_);
    return;
  }
  if (window_ && !file_choices_.empty()) PostMessageW(window_, kFileDialogMessage, 0, 0);
}

std::optional<std::string> WinPlatform::run_file_dialog(const FileChoice& choice) {
  Com<IFileDialog> dialog;
  HRESULT hr;
  if (choice.folder) {
    hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put()));
    if (SUCCEEDED(hr)) hr = prepare(dialog.get(), choice.start_folder, FOS_PICKFOLDERS | FOS_PATHMUSTEXIST);
  } else {
    hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put()));
    if (SUCCEEDED(hr)) hr = prepare(dialog.get(), choice.start_folder, FOS_OVERWRITEPROMPT);
    const std::wstring name = wide(choice.suggested_name);
    if (SUCCEEDED(hr) && !name.empty()) hr = dialog->SetFileName(name.c_str());
    const std::wstring extension = extension_of(name);
    if (SUCCEEDED(hr) && !extension.empty()) hr = dialog->SetDefaultExtension(extension.c_str());
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "the file dialog could not be made (0x%08lX)\n", static_cast<unsigned long>(hr));
    return std::nullopt;
  }
  file_dialog_ = dialog;
  hr = dialog->Show(window_);
  file_dialog_.reset();
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  Com<IShellItem> item;
  LPWSTR path = nullptr;
  if (SUCCEEDED(hr)) hr = dialog->GetResult(item.put());
  if (SUCCEEDED(hr)) hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) {
    std::fprintf(stderr, "the file dialog failed (0x%08lX)\n", static_cast<unsigned long>(hr));
    return std::nullopt;
  }
  return take_utf8(path);
}

// The window is to go while a dialog shows: the dialog is closed first, and
// the window goes once its Show has returned (show_next_file_dialog).
bool WinPlatform::close_file_dialog_first() {
  if (!file_dialog_) return false;
  close_after_file_dialog_ = true;
  file_dialog_->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
  return true;
}

// Requests still waiting when the window is gone are cancelled.
void WinPlatform::cancel_file_choices() {
  std::deque<FileChoice> waiting;
  waiting.swap(file_choices_);
  for (auto& choice : waiting) choice.done(std::nullopt);
}

Status WinPlatform::reveal_file(const std::string& path) {
  const std::filesystem::path file(wide(path));
  if (!file.is_absolute()) return Error{"not a full path: " + path};
  // The shell wants COM on the calling thread, which may be a worker.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  Status result;
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT hr = SHParseDisplayName(file.c_str(), nullptr, &item, 0, nullptr);
  if (SUCCEEDED(hr)) {
    hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
  }
  if (FAILED(hr)) {
    // Only ever a folder is opened here: "open" on a file would run it.
    const std::wstring folder = file.parent_path().wstring();
    if (!is_folder(folder)) {
      result = Error{"the folder of " + path + " is not there"};
    } else {
      const auto opened = reinterpret_cast<INT_PTR>(
          ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
      if (opened <= 32)
        result = Error{"the folder could not be opened (" + std::to_string(static_cast<long long>(opened)) + ")"};
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

}  // namespace tavrilon::win
