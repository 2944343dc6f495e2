// Starts the program where no WebView2 runtime exists, finds its task
// dialog, reads it, lets the caller take a screenshot, presses Escape and
// reports the program's exit status.
//   dialog_probe <program> <shot-request-file> <shot-done-file>
// Ends with 0 when the dialog was as expected and the program ended with 101.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int g_failures = 0;
// A failed check is counted and the run goes on, so one run reports every problem it reaches. The
// count decides the exit status in wmain.
void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

// The first conversion only measures, the second writes. Passing the length leaves the terminator
// out of the count. Empty text returns early because WideCharToMultiByte rejects a length of zero.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Carries the process ID into the enumeration callback and the window out of it, through the
// LPARAM.
struct Found {
  DWORD pid;
  HWND window;
};

// Returns the first visible top-level window of the process, or null. Hidden windows are passed
// over, and returning FALSE from the callback stops the search.
HWND window_of(DWORD pid) {
  Found f{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Found*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != f->pid || !IsWindowVisible(w)) return TRUE;
        f->window = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.window;
}

struct Children {
  std::wstring texts;
  bool error_icon = false;
  HWND ok = nullptr;
};

// Walks all descendants of the dialog, since EnumChildWindows also enters nested children, and
// prints class and text of each to help explain a failed check.
Children read_children(HWND dialog) {
  Children c;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* c = reinterpret_cast<Children*>(data);
        wchar_t cls[64] = {}, text[2048] = {};
        GetClassNameW(child, cls, 64);
        GetWindowTextW(child, text, 2048);
        std::printf("  %s: %s\n", utf8(cls).c_str(), utf8(text).c_str());
        // The newline keeps a search from matching across the texts of two controls.
        c->texts += std::wstring(text) + L"\n";
        const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
        // The static type is a value in the low style bits, not a flag, so it is masked before
        // comparing. Any icon that is set counts; which one it is goes unchecked.
        if (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON &&
            SendMessageW(child, STM_GETICON, 0, 0))
          c->error_icon = true;
        if (lstrcmpiW(cls, L"Button") == 0 && std::wstring(text) == L"OK") c->ok = child;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&c));
  return c;
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// SendInput types into whatever has the focus, not into a given window, so the dialog is brought
// to the front first. Press and release go in one call so that no other input comes between them.
void press_escape(HWND dialog) {
  SetForegroundWindow(dialog);
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

}  // namespace

// Exits with 2 when the arguments are wrong or the program cannot start, with 1 when a check
// failed.
int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dialog_probe <program> <shot-request-file> <shot-done-file>\n");
    return 2;
  }
  // Quoted so that a path with blanks stays one argument. It is a mutable string because
  // CreateProcessW may write to its command line.
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start the program (%lu)\n", GetLastError());
    return 2;
  }

  HWND dialog = nullptr;
  // Up to 600 waits of 100 ms, about a minute. Waiting on the process doubles as the pause and
  // ends the search early if the program exits without showing a window.
  for (int i = 0; i < 600 && !dialog; ++i) {
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
    dialog = window_of(pi.dwProcessId);
  }
  check(dialog != nullptr, "the program shows a window");
  if (dialog) {
    Sleep(500);  // fully laid out
    wchar_t title[256] = {};
    GetWindowTextW(dialog, title, 256);
    std::printf("title: %s\n", utf8(title).c_str());
    check(std::wstring(title) == L"Error", "title \"Error\"");
    const Children c = read_children(dialog);
    check(c.texts.find(L"Could not find the WebView2 Runtime.") != std::wstring::npos, "first line");
    check(c.texts.find(L"You may have it installed on another user account, but it is not available for this one.") !=
              std::wstring::npos,
          "last line");
    check(c.texts.find(L"download") != std::wstring::npos &&
              c.texts.find(L"https://developer.microsoft.com/microsoft-edge/webview2/") != std::wstring::npos,
          "the download link");
    check(c.error_icon, "an icon");
    check(c.ok != nullptr, "an OK button");

    // The caller takes its screenshot now.
    CloseHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // The file just created is the caller's signal. The dialog stays open until the answering file
    // appears, or for about 30 seconds, after which the run continues without it.
    for (int i = 0; i < 300 && !exists(argv[3]); ++i) Sleep(100);

    press_escape(dialog);
    bool closed = false;
    // Gives the dialog about two seconds to go away.
    for (int i = 0; i < 20 && !closed; ++i) {
      Sleep(100);
      closed = !IsWindow(dialog);
    }
    if (closed) {
      check(true, "Escape closes the dialog");
    } else {
      // Wine's task dialog takes no cancellation (Escape, IDCANCEL) unless
      // it has a Cancel button; Windows takes it with
      // TDF_ALLOW_DIALOG_CANCELLATION. The system close still must end it.
      std::printf("NOTE Escape left the dialog open (Wine's task dialog); closing it as the system does\n");
      // Posted rather than sent, so the probe does not block on the dialog's handling; the loop
      // below watches for the result for about three seconds.
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      for (int i = 0; i < 30 && !closed; ++i) {
        Sleep(100);
        closed = !IsWindow(dialog);
      }
      check(closed, "the system close ends the dialog");
    }
  }
  DWORD status = 0;
  // A program still running after 30 seconds is ended with status 1, so the probe does not hang
  // and the check for 101 fails.
  if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  GetExitCodeProcess(pi.hProcess, &status);
  std::printf("exit status %lu\n", status);
  check(status == 101, "exit status 101");
  return g_failures == 0 ? 0 : 1;
}
