#pragma once
// A test double of the WebView2 runtime: the SDK's environment, controller,
// web view, settings and event arguments, implemented in fake_webview.cpp.
// It imitates what Microsoft's WebView2 reference documents, each behaviour
// with its page named beside it there. This header names no SDK type, so the
// test can include the layer's headers beside it. Everything here runs on
// the window's thread.
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

// How the double completes its asynchronous calls and raises its events: on
// the window's thread, later (after `delay`, or on a later turn of the loop
// for zero), never inside the call that caused them.
void set_post(std::function<void(std::function<void()>, std::chrono::milliseconds delay)> post);

// The layer's seam: creates the environment for `folder` and completes
// `completed_handler` (its reference is taken).
HRESULT create_environment(const wchar_t* folder, void* completed_handler);

// Failures the next creations report, the first first: environment creation
// (through its completion), controller creation.
void fail_environments(std::vector<HRESULT> results);
void fail_controllers(std::vector<HRESULT> results);
// How long the browser process takes to end once its last view has closed;
// a negative delay: it never reports its end.
void set_browser_exit_delay(std::chrono::milliseconds delay);

struct Response {
  bool answered = false;
  int status = 0;
  std::wstring reason, headers;
  std::string body;
};

// A document the web view committed, and how many of the added scripts were
// installed when it was created.
struct Document {
  std::wstring uri;
  std::size_t scripts = 0;
};

// What the layer did to the web view, and what the double did.
struct State {
  std::wstring user_data_folder;
  int environment_attempts = 0, controller_attempts = 0;
  int environments = 0;                         // created
  std::vector<ULONGLONG> environment_ticks;     // when each was created
  std::vector<std::wstring> navigations;        // asked for with Navigate
  std::vector<Document> documents;              // committed
  std::vector<std::wstring> filters, document_scripts, executed;
  std::map<std::string, BOOL> settings;         // in effect, the runtime's defaults unless set
  RECT bounds{};
  bool visible = false;
  int closes = 0;                               // controllers closed by the layer
  bool closed_in_handler = false;               // one of them from inside a handler
  int focus_moves = 0;
  std::wstring source;                          // the view's Source
  ULONGLONG browser_exited_at = 0;              // tick of the last BrowserProcessExited
  int unresponsive_reports = 0;
};
State& state();

// The web view's events, as the runtime raises them.
Response request(const std::wstring& uri);
// A page's chrome.webview.postMessage of a string, and of any other JSON value.
void message(const std::wstring& source, const std::wstring& text);
void message_json(const std::wstring& source, const std::wstring& json);
// A navigation the page starts (a link, a drop); true when it was cancelled.
bool navigation_cancelled(const std::wstring& uri);
bool new_window_handled(const std::wstring& uri);
// A process of the web view fails (a COREWEBVIEW2_PROCESS_FAILED_KIND), with
// what the runtime does itself for that kind.
void process_failed(int kind);
// The page's renderer stops answering: reported now and again every few
// seconds until answer().
void hang();
void answer();
// A key chord typed into the page ("F5", "Ctrl+V", ...): what the browser
// does with it ("reload", "print", "find", "devtools", "zoom", "back", "edit",
// "move", or "" when it only reaches the page as a key).
std::string key(const std::wstring& chord);
// A right click in a text field: whether the default context menu (with
// Paste) opens.
bool context_menu();

}  // namespace fake
