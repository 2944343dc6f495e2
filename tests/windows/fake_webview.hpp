#pragma once
// A test double of the WebView2 runtime: the SDK's environment, controller,
// web view, settings and event arguments, implemented in fake_webview.cpp.
// This header names no SDK type, so the test can include the layer's
// headers beside it. Everything here runs on the window's thread.
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

// How the double completes its asynchronous calls: on the window's thread,
// later, as the runtime does.
void set_post(std::function<void(std::function<void()>)> post);

// The layer's seam: creates the environment for `folder` and completes
// `completed_handler` (its reference is taken).
HRESULT create_environment(const wchar_t* folder, void* completed_handler);

struct Response {
  bool answered = false;
  int status = 0;
  std::wstring reason, headers;
  std::string body;
};

// What the layer did to the web view.
struct State {
  std::wstring user_data_folder;
  std::vector<std::wstring> navigations, filters, document_scripts, executed;
  std::map<std::string, BOOL> settings;
  RECT bounds{};
  bool visible = false, closed = false;
  int focus_moves = 0;
  std::wstring source;  // the document's address: the last navigation
};
State& state();

// The web view's events, as the runtime raises them.
Response request(const std::wstring& uri);
void message(const std::wstring& source, const std::wstring& text);
bool navigation_cancelled(const std::wstring& uri);
bool new_window_handled(const std::wstring& uri);
void process_failed(int kind);  // a COREWEBVIEW2_PROCESS_FAILED_KIND

}  // namespace fake
