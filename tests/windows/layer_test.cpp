// The Windows layer against the double of the web view (fake_webview.hpp),
// through the real window, message loop, dispatcher and command sets. One
// program run per case, since most of them end the program:
//   layer_test [scenario]  the window, content, bridge, navigation, keys,
//                          menu, a busy page and crashing pages
//   layer_test retry       creation meets a data folder still held, twice
//   layer_test give-up     creation keeps failing
//   layer_test exit        the page ends the program
//   layer_test restart     the page restarts the program (twice at once)
//   layer_test restart-stuck   ... and the old browser never says it ended
//   layer_test browser     the browser process ends under the view
//   layer_test instance    runs until a later start's window has come and gone
//   layer_test second      a later start on the same data folder
//   layer_test small       the window on a small screen
//   layer_test save        the save dialog and the folder chooser, filled
//                          in as a person does
//   layer_test save-exit   the program ends while a dialog shows
//   layer_test save-page   the page saves a work through the bridge
// Each prints "<n> failed" last and ends with 0 when nothing failed.
#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/page.hpp"
#include "fake_webview.hpp"
#include "windows/com.hpp"
#include "windows/entry.hpp"

namespace {

using namespace std::chrono_literals;
using tavrilon::win::utf8;
using tavrilon::win::wide;

int g_failures = 0;
HWND g_helper = nullptr;
tavrilon::win::WinPlatform* g_platform = nullptr;

void check(bool ok, const char* what, int line) {
  std::printf("%s %s (line %d)\n", ok ? "ok  " : "FAIL", what, line);
  std::fflush(stdout);
  if (!ok) ++g_failures;
}
#define CHECK(cond) check((cond), #cond, __LINE__)

// Runs `fn` on the window's thread and waits for it; works inside modal
// loops too, since sent messages are handled there.
void on_ui(const std::function<void()>& fn) {
  SendMessageW(g_helper, WM_APP, 0, reinterpret_cast<LPARAM>(&fn));
}

// The double's way onto the window's thread: a posted message, or a timer
// whose id is the function to run.
void post_ui(std::function<void()> fn, std::chrono::milliseconds delay) {
  auto* heap = new std::function<void()>(std::move(fn));
  if (delay.count() <= 0) PostMessageW(g_helper, WM_APP + 1, 0, reinterpret_cast<LPARAM>(heap));
  else SetTimer(g_helper, reinterpret_cast<UINT_PTR>(heap), static_cast<UINT>(delay.count()), nullptr);
}

LRESULT CALLBACK helper_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == WM_APP + 1 || message == WM_TIMER) {
    if (message == WM_TIMER) KillTimer(window, wparam);
    auto* fn = reinterpret_cast<std::function<void()>*>(message == WM_TIMER ? static_cast<LPARAM>(wparam) : lparam);
    (*fn)();
    delete fn;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool ok = false;
    on_ui([&] { ok = done(); });
    if (ok) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

fake::State state() {
  fake::State s;
  on_ui([&] { s = fake::state(); });
  return s;
}

std::wstring all_executed() {
  std::wstring all;
  on_ui([&] {
    for (const auto& s : fake::state().executed) all += s;
  });
  return all;
}
bool executed_contains(const std::wstring& text) {
  return wait_until([&] {
    for (const auto& s : fake::state().executed)
      if (s.find(text) != std::wstring::npos) return true;
    return false;
  });
}

bool has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A visible top-level window with the class or title given, of this
// process or (`own` false) of another one.
HWND find_window(const wchar_t* cls, const wchar_t* title, bool own = true) {
  struct Q {
    const wchar_t *cls, *title;
    bool own;
    HWND found;
  } q{cls, title, own, nullptr};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* q = reinterpret_cast<Q*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if ((pid == GetCurrentProcessId()) != q->own || !IsWindowVisible(w)) return TRUE;
        wchar_t text[256] = {};
        if (q->cls) GetClassNameW(w, text, 256);
        else GetWindowTextW(w, text, 256);
        if (std::wstring(text) != (q->cls ? q->cls : q->title)) return TRUE;
        q->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&q));
  return q.found;
}
HWND find_own_window(const wchar_t* cls, const wchar_t* title) { return find_window(cls, title); }
HWND main_window() { return find_own_window(L"TavrilonWindow", nullptr); }

int count_own_windows(const wchar_t* title) {
  struct Q {
    const wchar_t* title;
    int count;
  } q{title, 0};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* q = reinterpret_cast<Q*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        wchar_t text[256] = {};
        GetWindowTextW(w, text, 256);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w) && std::wstring(text) == q->title) ++q->count;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&q));
  return q.count;
}

HWND wait_for_window(const wchar_t* title, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (HWND w = find_own_window(nullptr, title)) return w;
    if (std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(20ms);
  }
}

std::wstring child_texts(HWND dialog) {
  std::wstring all;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        *reinterpret_cast<std::wstring*>(data) += std::wstring(text) + L"\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

HWND child_with_text(HWND dialog, const std::wstring& wanted) {
  struct Q {
    const std::wstring* wanted;
    HWND found;
  } q{&wanted, nullptr};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* q = reinterpret_cast<Q*>(data);
        wchar_t text[256] = {};
        GetWindowTextW(child, text, 256);
        if (*q->wanted != text) return TRUE;
        q->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&q));
  return q.found;
}

// Presses a dialog's button; true once the dialog is gone.
bool press(HWND dialog, const std::wstring& button) {
  HWND b = child_with_text(dialog, button);
  if (!b) return false;
  PostMessageW(b, BM_CLICK, 0, 0);
  for (int i = 0; i < 250; ++i) {
    if (!IsWindow(dialog)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string clipboard_text() {
  std::string out;
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) std::this_thread::sleep_for(20ms);
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) out = utf8(text);
    GlobalUnlock(data);
  }
  CloseClipboard();
  return out;
}

const std::wstring kOrigin = L"http://tavrilon.localhost";
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // 0x8007139F
constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);                   // 0x800700AA
constexpr const wchar_t* kUnresponsiveTitle = L"界面没有响应";
constexpr const wchar_t* kLostTitle = L"界面无法恢复";

std::wstring request_text(const std::string& key, const std::string& command, const std::string& args,
                          unsigned success, unsigned failure) {
  return wide("{\"command\":\"" + command + "\",\"arguments\":" + args + ",\"success\":" + std::to_string(success) +
              ",\"failure\":" + std::to_string(failure) + ",\"key\":\"" + key + "\"}");
}

// The bridge key, from the bridge script once the layer has installed it.
std::string page_key() {
  wait_until([] { return !fake::state().document_scripts.empty(); });
  const auto s = state();
  std::smatch key;
  if (s.document_scripts.empty()) return {};
  const std::string script = utf8(s.document_scripts[0]);
  return std::regex_search(script, key, std::regex("KEY = \"([0-9a-f]+)\"")) ? key[1].str() : std::string();
}

// A request of the interface, sent as its page does; runs on the window's thread.
void page_request(const std::string& command, const std::string& args, unsigned success, unsigned failure) {
  const std::wstring text = request_text(page_key(), command, args, success, failure);
  on_ui([&] { fake::message(kOrigin + L"/", text); });
}

bool interface_loaded(std::size_t documents = 1) {
  return wait_until([=] { return fake::state().documents.size() >= documents; }, 15s);
}

std::chrono::steady_clock::time_point g_close_asked;
void close_main() {
  g_close_asked = std::chrono::steady_clock::now();
  PostMessageW(main_window(), WM_CLOSE, 0, 0);
}

// --- the cases ---------------------------------------------------------------

// A busy page: reported unresponsive again and again; not reloaded behind
// the person's back, asked about once a spell has lasted a while.
void busy_page() {
  const std::size_t loads = state().navigations.size();
  on_ui([] { fake::hang(); });
  CHECK(wait_until([] { return fake::state().unresponsive_reports >= 3; }, 15s));
  CHECK(find_own_window(nullptr, kUnresponsiveTitle) == nullptr);
  HWND dialog = wait_for_window(kUnresponsiveTitle, 20s);
  CHECK(dialog != nullptr);
  if (dialog) {
    const std::wstring texts = child_texts(dialog);
    std::printf("question:\n%s", utf8(texts).c_str());
    CHECK(has(texts, L"等待") && has(texts, L"重新加载"));
    // The reports go on while it is asked: one question all the same.
    const int reports = state().unresponsive_reports;
    CHECK(wait_until([&] { return fake::state().unresponsive_reports >= reports + 2; }, 10s));
    CHECK(count_own_windows(kUnresponsiveTitle) == 1);
    CHECK(press(dialog, L"等待"));
    const int after = state().unresponsive_reports;
    CHECK(wait_until([&] { return fake::state().unresponsive_reports >= after + 2; }, 10s));
    CHECK(find_own_window(nullptr, kUnresponsiveTitle) == nullptr);
  }
  CHECK(state().navigations.size() == loads);
  on_ui([] { fake::answer(); });

  // It answers again (it sends), then a new spell is asked about anew, and
  // 重新加载 loads the interface.
  page_request("plugin:app|version", "{}", 1101, 1102);
  CHECK(executed_contains(L"d(1101,\""));
  on_ui([] { fake::hang(); });
  dialog = wait_for_window(kUnresponsiveTitle, 20s);
  CHECK(dialog != nullptr);
  if (dialog) CHECK(press(dialog, L"重新加载"));
  CHECK(wait_until([&] { return fake::state().navigations.size() == loads + 1; }));
  CHECK(state().navigations.back() == kOrigin + L"/");
  on_ui([] { fake::answer(); });
}

// A page process that ends is replaced three times a minute; the fourth
// time the window offers a restart.
void crashing_page() {
  const std::size_t loads = state().navigations.size();
  for (std::size_t i = 1; i <= 3; ++i) {
    on_ui([] { fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
    CHECK(wait_until([&] { return fake::state().navigations.size() == loads + i; }));
  }
  on_ui([] { fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
  HWND dialog = wait_for_window(kLostTitle);
  CHECK(dialog != nullptr);
  if (dialog) {
    const std::wstring texts = child_texts(dialog);
    std::printf("restart message:\n%s", utf8(texts).c_str());
    CHECK(has(texts, L"重新启动") && has(texts, L"关闭") && has(texts, L"4 次"));
    CHECK(state().navigations.size() == loads + 3);
    // The page's view is still there: 关闭 only closes the message.
    CHECK(press(dialog, L"关闭"));
    CHECK(IsWindow(main_window()));
  }
}

void scenario() {
  CHECK(interface_loaded());
  const fake::State s = state();

  // The window and its web view.
  HWND main = main_window();
  CHECK(main != nullptr);
  wchar_t title[128] = {};
  GetWindowTextW(main, title, 128);
  CHECK(std::wstring(title) == L"云帆鹿 · Tavrilon");
  RECT client{};
  GetClientRect(main, &client);
  const UINT dpi = GetDpiForWindow(main);
  std::printf("window client %ldx%ld at %u dpi\n", client.right, client.bottom, dpi);
  CHECK(client.right == MulDiv(1280, dpi, 96) && client.bottom == MulDiv(800, dpi, 96));
  CHECK(s.visible && s.bounds.right == client.right && s.bounds.bottom == client.bottom);
  on_ui([&] { SetWindowPos(main, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER); });
  GetClientRect(main, &client);
  std::printf("smallest client %ldx%ld\n", client.right, client.bottom);
  CHECK(client.right == MulDiv(1024, dpi, 96) && client.bottom == MulDiv(700, dpi, 96));
  CHECK(has(s.user_data_folder, L"\\com.tavrilon.app") && s.user_data_folder.ends_with(L"com.tavrilon.app"));
  CHECK(s.filters.size() == 1 && s.filters[0] == kOrigin + L"/*");

  // The first document: the host's own navigation passes its policy and
  // commits once both page scripts are in place.
  CHECK(s.navigations.size() == 1 && s.navigations[0] == kOrigin + L"/");
  CHECK(s.documents.size() == 1 && s.documents[0].uri == kOrigin + L"/");
  std::printf("scripts in the first document: %zu\n", s.documents.empty() ? 0 : s.documents[0].scripts);
  CHECK(!s.documents.empty() && s.documents[0].scripts == 2);
  CHECK(s.source == kOrigin + L"/");
  CHECK(s.document_scripts.size() == 2 && has(s.document_scripts[0], L"window.chrome.webview") &&
        has(s.document_scripts[0], L"ORIGIN = \"" + kOrigin + L"\""));

  // Settings: no browser keys, the web view's own context menu (Paste with
  // the mouse), no developer tools in this build.
  CHECK(!s.settings.at("AreHostObjectsAllowed") && !s.settings.at("IsZoomControlEnabled") &&
        !s.settings.at("IsStatusBarEnabled") && !s.settings.at("AreDevToolsEnabled") &&
        s.settings.at("IsWebMessageEnabled"));
  const struct {
    const wchar_t* chord;
    const char* effect;
  } keys[] = {
      {L"F5", ""},           {L"Ctrl+R", ""},      {L"Ctrl+P", ""},      {L"Ctrl+F", ""},      {L"F3", ""},
      {L"F12", ""},          {L"Ctrl+Shift+C", ""}, {L"Alt+Left", ""},   {L"Ctrl+Plus", ""},   {L"Ctrl+C", "edit"},
      {L"Ctrl+V", "edit"},   {L"Ctrl+X", "edit"},  {L"Ctrl+A", "edit"},  {L"Ctrl+Z", "edit"}, {L"Home", "move"},
  };
  bool keys_as_wanted = true;
  for (const auto& k : keys) {
    std::string got;
    on_ui([&] { got = fake::key(k.chord); });
    if (got != k.effect) std::printf("  %s does \"%s\"\n", utf8(k.chord).c_str(), got.c_str());
    keys_as_wanted = keys_as_wanted && got == k.effect;
  }
  CHECK(keys_as_wanted);
  bool menu = false;
  on_ui([&] { menu = fake::context_menu(); });
  CHECK(menu);

  // Content from the embedded files.
  fake::Response doc, js, route;
  on_ui([&] { doc = fake::request(kOrigin + L"/"); });
  std::printf("document: %d, %zu bytes\n", doc.status, doc.body.size());
  CHECK(doc.answered && doc.status == 200 && has(doc.body, "id=\"root\""));
  CHECK(has(doc.headers, L"Content-Type: text/html\r\n") &&
        has(doc.headers, L"Access-Control-Allow-Origin: " + kOrigin + L"\r\n"));
  std::smatch script;
  // The script is named in a tag, or in the inline script that asks for it
  // after the first paint (a minified string, quoted either way).
  CHECK(std::regex_search(doc.body, script, std::regex("src=[\"`](/assets/index-[A-Za-z0-9_-]{8}\\.js)[\"`]")));
  on_ui([&] { js = fake::request(kOrigin + wide(script[1].str()) + L"?v=2#x"); });
  std::printf("script %s: %d, %zu bytes\n", script[1].str().c_str(), js.status, js.body.size());
  CHECK(js.status == 200 && has(js.headers, L"Content-Type: text/javascript\r\n") && js.body.size() > 10000);
  // Paths that are no file get the document, as every route of the interface does.
  on_ui([&] { route = fake::request(kOrigin + L"/gallery"); });
  CHECK(route.status == 200 && route.body == doc.body && has(route.headers, L"Content-Type: text/html\r\n"));

  // Bridge requests: the content origin's are answered through a script.
  const std::string key = page_key();
  CHECK(!key.empty());
  page_request("plugin:clipboard-manager|write_text", "{\"text\":\"写自界面\"}", 1001, 1002);
  CHECK(executed_contains(L"d(1001,null);"));
  CHECK(clipboard_text() == "写自界面");
  page_request("plugin:app|version", "{}", 1003, 1004);
  CHECK(executed_contains(L"d(1003,\""));
  CHECK(has(all_executed(), L"((d)=>{") && has(all_executed(), L"})(window.__HOST_DELIVER__);"));
  // Another origin's are refused, and the command never runs.
  on_ui([&] {
    fake::message(L"https://evil.example/", request_text(key, "plugin:clipboard-manager|write_text",
                                                         "{\"text\":\"from-evil\"}", 2001, 2002));
  });
  CHECK(executed_contains(L"d(2002,\"Command plugin:clipboard-manager|write_text not allowed by ACL\");"));
  CHECK(!has(all_executed(), L"d(2001,"));
  CHECK(clipboard_text() == "写自界面");
  // A message that is no string is no request: it is neither run nor
  // answered (the request after it is).
  on_ui([&] { fake::message_json(kOrigin + L"/", request_text(key, "plugin:app|version", "{}", 1005, 1006)); });
  page_request("plugin:app|version", "{}", 1007, 1008);
  CHECK(executed_contains(L"d(1007,\""));
  CHECK(!has(all_executed(), L"d(1005,") && !has(all_executed(), L"d(1006,"));

  // Navigation stays on the interface; no second window.
  bool away = false, file = false, lookalike = false, local = true, blank = true, popup = false;
  on_ui([&] {
    away = fake::navigation_cancelled(L"https://example.com/");
    file = fake::navigation_cancelled(L"file:///C:/Users/me/photo.png");  // a drop outside the drop zone
    lookalike = fake::navigation_cancelled(L"http://tavrilon.localhost.example/");
    local = fake::navigation_cancelled(kOrigin + L"/index.html");
    blank = fake::navigation_cancelled(L"about:blank");
    popup = fake::new_window_handled(L"https://example.com/");
  });
  CHECK(away && file && lookalike && !local && !blank);
  CHECK(popup);
  CHECK(main_window() == main);

  // A channel's messages sent from a worker arrive in order.
  std::thread worker([] {
    tavrilon::Channel channel(*g_platform, "main", 4242);
    for (int i = 0; i < 300; ++i) channel.send(i);
  });
  worker.join();
  CHECK(executed_contains(L"d(4242,{\"end\":true,\"index\":300});"));
  {
    const std::wstring all = all_executed();
    int expected = 0;
    bool in_order = true;
    const std::wstring message = L"d(4242,{\"message\":";
    for (std::size_t at = all.find(message); at != std::wstring::npos; at = all.find(message, at + 1)) {
      const int got = std::stoi(all.substr(at + message.size()));
      in_order = in_order && got == expected++;
    }
    CHECK(in_order && expected == 300);
  }

  busy_page();
  // Helper processes come back by themselves: nothing is reloaded.
  const std::size_t loads = state().navigations.size();
  on_ui([] {
    fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED);
    fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
  });
  // (a later request's answer shows the window's queue has moved past them)
  page_request("plugin:app|version", "{}", 1009, 1010);
  CHECK(executed_contains(L"d(1009,\""));
  CHECK(state().navigations.size() == loads);
  // The busy page's reload did not count towards the crash budget.
  crashing_page();
  close_main();
}

// Creation meets a folder still held: the environment once, then the
// controller once; each is tried again from a new environment.
void retry() {
  CHECK(interface_loaded());
  const fake::State s = state();
  std::printf("environments tried %d, made %d; controllers tried %d\n", s.environment_attempts, s.environments,
              s.controller_attempts);
  CHECK(s.environment_attempts == 3 && s.environments == 2 && s.controller_attempts == 2);
  CHECK(s.navigations.size() == 1 && s.documents.size() == 1 && s.documents[0].scripts == 2);
  CHECK(IsWindowVisible(main_window()));
  close_main();
}

// The page ends the program: the view closes once the page's message has
// been handled, not inside its handler.
void exit_from_page() {
  CHECK(interface_loaded());
  page_request("plugin:process|exit", "{\"code\":7}", 1201, 1202);
}

// The page restarts the program, twice in one go.
void restart_from_page() {
  CHECK(interface_loaded());
  const std::wstring text = request_text(page_key(), "plugin:process|restart", "{}", 1301, 1302);
  on_ui([&] {
    fake::message(kOrigin + L"/", text);
    fake::message(kOrigin + L"/", text);
  });
}

// The browser process ends: the runtime closes the view. A new environment
// and view follow once the old process has ended, three times a minute;
// the fourth time the window says what happened.
void browser_lost() {
  CHECK(interface_loaded());
  on_ui([] { fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); });
  CHECK(interface_loaded(2));
  fake::State s = state();
  std::printf("environments %d, browser ended at %llu, second environment at %llu\n", s.environments,
              static_cast<unsigned long long>(s.browser_exited_at),
              static_cast<unsigned long long>(s.environment_ticks.size() > 1 ? s.environment_ticks[1] : 0));
  CHECK(s.environments == 2 && s.browser_exited_at != 0 && s.environment_ticks.size() == 2 &&
        s.environment_ticks[1] >= s.browser_exited_at);
  CHECK(s.documents.size() == 2 && s.documents[1].uri == kOrigin + L"/" && s.documents[1].scripts == 2);
  // The new view carries the bridge.
  page_request("plugin:app|version", "{}", 1401, 1402);
  CHECK(executed_contains(L"d(1401,\""));

  for (std::size_t i = 3; i <= 4; ++i) {
    on_ui([] { fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); });
    CHECK(interface_loaded(i));
  }
  on_ui([] { fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); });
  HWND dialog = wait_for_window(kLostTitle);
  CHECK(dialog != nullptr);
  CHECK(state().environments == 4);
  if (dialog) {
    const std::wstring texts = child_texts(dialog);
    std::printf("message:\n%s", utf8(texts).c_str());
    CHECK(has(texts, L"浏览器进程意外退出") && has(texts, L"4 次") && has(texts, L"重新启动"));
    // Nothing is left to show: 关闭 closes the window, and the program ends.
    CHECK(press(dialog, L"关闭"));
  }
  HWND main = main_window();
  for (int i = 0; i < 250 && main && IsWindow(main); ++i) std::this_thread::sleep_for(20ms);
  CHECK(!main || !IsWindow(main));
  if (main && IsWindow(main)) close_main();
}

// Two programs on one data folder, each with its own window.
void first_instance() {
  CHECK(interface_loaded());
  std::printf("folder %s\nready\n", utf8(state().user_data_folder).c_str());
  std::fflush(stdout);
  HWND other = nullptr;
  for (int i = 0; i < 1500 && !other; ++i) {
    other = find_window(L"TavrilonWindow", nullptr, false);
    if (!other) std::this_thread::sleep_for(20ms);
  }
  CHECK(other != nullptr);
  if (other) {
    std::printf("saw the second window\n");
    for (int i = 0; i < 1500 && IsWindow(other); ++i) std::this_thread::sleep_for(20ms);
  }
  CHECK(IsWindowVisible(main_window()));
  close_main();
}

void second_instance() {
  CHECK(interface_loaded());
  std::printf("folder %s\n", utf8(state().user_data_folder).c_str());
  CHECK(IsWindowVisible(main_window()));
  CHECK(find_window(L"TavrilonWindow", nullptr, false) != nullptr);
  close_main();
}

// On a small screen the window opens whole inside the work area, as large
// as fits, and its minimum fits too.
void small_screen() {
  CHECK(interface_loaded());
  HWND main = main_window();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT work = monitor.rcWork;
  const LONG work_w = work.right - work.left, work_h = work.bottom - work.top;
  const UINT dpi = GetDpiForWindow(main);
  const auto outer = [&](int w, int h) {
    RECT r{0, 0, MulDiv(w, static_cast<int>(dpi), 96), MulDiv(h, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_APPWINDOW, dpi);
    return SIZE{r.right - r.left, r.bottom - r.top};
  };
  const auto inside = [&](const RECT& r) {
    return r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom;
  };
  RECT r{};
  GetWindowRect(main, &r);
  std::printf("work area %ldx%ld at (%ld,%ld); window %ldx%ld at (%ld,%ld), %u dpi\n", work_w, work_h, work.left,
              work.top, r.right - r.left, r.bottom - r.top, r.left, r.top, dpi);
  const SIZE wanted = outer(1280, 800), least = outer(1024, 700);
  CHECK(inside(r));
  CHECK(r.right - r.left == std::min(wanted.cx, work_w) && r.bottom - r.top == std::min(wanted.cy, work_h));
  on_ui([&] { SetWindowPos(main, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER); });
  GetWindowRect(main, &r);
  std::printf("smallest window %ldx%ld\n", r.right - r.left, r.bottom - r.top);
  CHECK(r.right - r.left == std::min(least.cx, work_w) && r.bottom - r.top == std::min(least.cy, work_h));
  CHECK(inside(r));
  close_main();
}

// --- the save dialog and the folder chooser ---------------------------------

DWORD g_main_thread = 0;

// What a choose_* call has answered so far.
struct Chosen {
  std::atomic<bool> done{false};
  std::optional<std::string> path;
  bool on_main_thread = false;
};

// The system's file dialogs of this process that `owner` owns.
std::vector<HWND> file_dialogs(HWND owner) {
  struct Q {
    HWND owner;
    std::vector<HWND> found;
  } q{owner, {}};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* q = reinterpret_cast<Q*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w) && std::wstring(cls) == L"#32770" &&
            GetWindow(w, GW_OWNER) == q->owner)
          q->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&q));
  return q.found;
}

HWND wait_for_file_dialog(HWND owner, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto found = file_dialogs(owner); !found.empty()) {
      std::this_thread::sleep_for(300ms);  // laid out and focused
      return found[0];
    }
    if (std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(20ms);
  }
}

bool wait_gone(HWND window, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The dialog's file-name field: its first edit control.
HWND name_field(HWND dialog) {
  HWND found = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(child, cls, 64);
        if (lstrcmpiW(cls, L"Edit") != 0 || !IsWindowVisible(child)) return TRUE;
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring text_of(HWND window) {
  wchar_t text[1024] = {};
  if (window) SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

void print_children(HWND dialog) {
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(child, cls, 64);
        std::printf("  %s #%d \"%s\"%s\n", utf8(cls).c_str(), GetDlgCtrlID(child), utf8(text_of(child)).c_str(),
                    IsWindowVisible(child) ? "" : " (hidden)");
        return TRUE;
      },
      0);
}

// Keys as a person types them, into the window that has the focus.
void send_keys(std::vector<INPUT> keys) {
  SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
  std::this_thread::sleep_for(150ms);
}
void press_key(HWND window, WORD vk) {
  SetForegroundWindow(window);
  INPUT k[2] = {};
  k[0].type = k[1].type = INPUT_KEYBOARD;
  k[0].ki.wVk = k[1].ki.wVk = vk;
  k[1].ki.dwFlags = KEYEVENTF_KEYUP;
  send_keys({k[0], k[1]});
}
void type_text(HWND window, const std::wstring& text) {
  SetForegroundWindow(window);
  std::vector<INPUT> keys;
  for (wchar_t c : text) {
    INPUT k{};
    k.type = INPUT_KEYBOARD;
    k.ki.wScan = c;
    k.ki.dwFlags = KEYEVENTF_UNICODE;
    keys.push_back(k);
    k.ki.dwFlags |= KEYEVENTF_KEYUP;
    keys.push_back(k);
  }
  send_keys(std::move(keys));
}

// A click in the middle of `window`.
void click(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  SetForegroundWindow(GetAncestor(window, GA_ROOT));
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  INPUT m[2] = {};
  m[0].type = m[1].type = INPUT_MOUSE;
  m[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  m[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  send_keys({m[0], m[1]});
}

// Asks for save paths or folders on the window's thread, as a command does,
// and checks that no dialog is shown inside that call.
struct Ask {
  bool folder;
  std::wstring start;
  std::string name;
};
std::vector<std::shared_ptr<Chosen>> ask_all(const std::vector<Ask>& asks) {
  std::vector<std::shared_ptr<Chosen>> all;
  bool shown_inside = true, answered_inside = true;
  on_ui([&] {
    for (const Ask& ask : asks) {
      auto chosen = std::make_shared<Chosen>();
      auto done = [chosen](std::optional<std::string> path) {
        chosen->path = std::move(path);
        chosen->on_main_thread = GetCurrentThreadId() == g_main_thread;
        chosen->done = true;
      };
      if (ask.folder) g_platform->choose_folder(utf8(ask.start), done);
      else g_platform->choose_save_path(utf8(ask.start), ask.name, done);
      all.push_back(chosen);
    }
    shown_inside = !file_dialogs(main_window()).empty();
    answered_inside = std::any_of(all.begin(), all.end(), [](const auto& c) { return c->done.load(); });
  });
  CHECK(!shown_inside && !answered_inside);
  return all;
}
std::shared_ptr<Chosen> ask_for(bool folder, const std::wstring& start, const std::string& name) {
  return ask_all({{folder, start, name}})[0];
}

bool answered(const std::shared_ptr<Chosen>& chosen) {
  const bool got = wait_until([&] { return chosen->done.load(); });
  if (!got) return false;
  std::printf("answer: %s\n", chosen->path ? chosen->path->c_str() : "(cancelled)");
  CHECK(chosen->on_main_thread);
  return true;
}

// A file manager's window (another process) titled `title`.
HWND wait_for_explorer(const std::wstring& title, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (HWND w = find_window(nullptr, title.c_str(), false)) {
      std::this_thread::sleep_for(500ms);  // its list filled
      return w;
    }
    if (std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(50ms);
  }
}

// The names of the items selected in the list of another process's window.
std::wstring selected_in(HWND window) {
  HWND list = nullptr;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(child, cls, 64);
        if (std::wstring(cls) != L"SysListView32") return TRUE;
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&list));
  if (!list) return L"(no list)";
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return L"(no access)";
  // The list writes the text into its own process's memory.
  constexpr SIZE_T kText = 260;
  auto* remote = static_cast<char*>(
      VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kText * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
  std::wstring names;
  for (int i = -1; (i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) != -1;) {
    LVITEMW item{};
    item.iSubItem = 0;
    item.cchTextMax = kText;
    item.pszText = reinterpret_cast<LPWSTR>(remote + sizeof(LVITEMW));
    WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote));
    wchar_t text[kText] = {};
    ReadProcessMemory(process, remote + sizeof(LVITEMW), text, sizeof text - sizeof(wchar_t), nullptr);
    names += (names.empty() ? L"" : L"|") + std::wstring(text);
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return names;
}

// What the file manager ends up selecting: it selects a while after its
// window shows, so `wanted` is waited for, and "nothing" must last.
std::wstring selection_settled(HWND window, const std::wstring& wanted) {
  std::wstring got;
  for (int i = 0; i < 50; ++i) {
    got = selected_in(window);
    if (got == wanted) break;
    std::this_thread::sleep_for(100ms);
  }
  if (wanted.empty() && got.empty()) {
    std::this_thread::sleep_for(2s);
    got = selected_in(window);
  }
  std::printf("file manager shows \"%s\" selected\n", utf8(got).c_str());
  return got;
}

// Runs `reveal` (its try: 0, 1), which must succeed, and checks that the
// file manager shows `title` with `selected` selected, then closes it.
// Wine's SHOpenFolderAndSelectItems starts Explorer and waits only briefly
// for its window: when that window is slow to come (a cold start on a busy
// machine) it answers S_FALSE and selects nothing. A selection that did not
// come is therefore asked for again, up to three more times.
void file_manager_shows(const std::function<bool(int)>& reveal, const std::wstring& title,
                        const std::wstring& selected) {
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    CHECK(reveal(attempt));
    HWND explorer = wait_for_explorer(title);
    CHECK(explorer != nullptr);
    if (!explorer) return;
    const std::wstring got = selection_settled(explorer, selected);
    PostMessageW(explorer, WM_CLOSE, 0, 0);
    CHECK(wait_gone(explorer));
    if (got == selected || !got.empty() || attempt == kAttempts - 1) {
      CHECK(got == selected);
      return;
    }
    std::printf("NOTE nothing selected (Wine's Explorer came late); asking again\n");
  }
}

// A folder of its own in the prefix's temporary folder, with a file that is
// already there.
std::wstring save_folder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"tavrilon-save-" + std::to_wstring(GetCurrentProcessId()) +
                              L"\\成品 2026";
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  std::ofstream(std::filesystem::path(folder + L"\\已有.mp4")) << "old";
  CreateDirectoryW((folder + L"\\子文件夹").c_str(), nullptr);
  return folder;
}

void save_dialog() {
  CHECK(interface_loaded());
  HWND main = main_window();
  const std::wstring folder = save_folder();
  const std::string name = "夏季防晒霜_2026-12-17.mp4";
  std::printf("folder %s\n", utf8(folder).c_str());

  // Proposed name in the start folder, taken with Enter.
  {
    auto chosen = ask_for(false, folder, name);
    HWND dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr);
    if (dialog) {
      std::printf("save dialog \"%s\":\n", utf8(text_of(dialog)).c_str());
      print_children(dialog);
      CHECK(!IsWindowEnabled(main));
      CHECK(text_of(name_field(dialog)) == wide(name));
      press_key(dialog, VK_RETURN);
      CHECK(answered(chosen));
      CHECK(chosen->path == utf8(folder) + "\\" + name);
    }
    CHECK(wait_until([&] { return IsWindowEnabled(main) != FALSE; }));
  }

  // A name typed without an extension gets the proposed one.
  {
    auto chosen = ask_for(false, folder, name);
    HWND dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr);
    if (dialog) {
      SendMessageW(name_field(dialog), EM_SETSEL, 0, -1);
      type_text(dialog, L"新名字");
      CHECK(text_of(name_field(dialog)) == L"新名字");
      press_key(dialog, VK_RETURN);
      CHECK(answered(chosen));
      CHECK(chosen->path == utf8(folder) + "\\新名字.mp4");
    }
  }

  // A file that is there: the dialog's own question; No keeps the dialog
  // open, Yes takes the name.
  {
    auto chosen = ask_for(false, folder, "已有.mp4");
    HWND dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr);
    if (dialog) {
      press_key(dialog, VK_RETURN);
      HWND question = wait_for_file_dialog(dialog, 5s);
      CHECK(question != nullptr);
      if (question) {
        std::printf("question \"%s\":\n", utf8(text_of(question)).c_str());
        print_children(question);
        PostMessageW(GetDlgItem(question, IDNO), BM_CLICK, 0, 0);
        CHECK(wait_gone(question));
        std::this_thread::sleep_for(300ms);
        CHECK(!chosen->done && IsWindowVisible(dialog));
        press_key(dialog, VK_RETURN);
        question = wait_for_file_dialog(dialog, 5s);
        CHECK(question != nullptr);
        if (question) PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
      }
      CHECK(answered(chosen));
      CHECK(chosen->path == utf8(folder) + "\\已有.mp4");
    }
  }

  // Escape cancels.
  {
    auto chosen = ask_for(false, folder, name);
    HWND dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr);
    if (dialog) press_key(dialog, VK_ESCAPE);
    CHECK(answered(chosen));
    CHECK(!chosen->path);
  }

  // A start folder that is gone: the dialog opens where the system starts
  // it, with the proposed name.
  {
    auto chosen = ask_for(false, folder + L"\\不存在", name);
    HWND dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr);
    if (dialog) {
      CHECK(text_of(name_field(dialog)) == wide(name));
      press_key(dialog, VK_RETURN);
      CHECK(answered(chosen));
      CHECK(chosen->path && chosen->path->ends_with("\\" + name) && !has(*chosen->path, "不存在"));
    }
  }

  // Two requests at once: one dialog at a time, in order.
  {
    const auto both = ask_all({{false, folder, "一.mp4"}, {false, folder, "二.mp4"}});
    const auto &first = both[0], &second = both[1];
    HWND dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr && file_dialogs(main).size() == 1);
    CHECK(text_of(name_field(dialog)) == L"一.mp4");
    if (dialog) press_key(dialog, VK_ESCAPE);
    CHECK(answered(first) && !first->path);
    CHECK(wait_gone(dialog));
    dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr && file_dialogs(main).size() == 1);
    CHECK(text_of(name_field(dialog)) == L"二.mp4");
    if (dialog) press_key(dialog, VK_RETURN);
    CHECK(answered(second));
    CHECK(second->path == utf8(folder) + "\\二.mp4");
  }

  // The folder chooser: a folder typed into its name field, as in the save
  // dialog relative to the start folder; and cancelled.
  {
    auto chosen = ask_for(true, folder, "");
    HWND dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr);
    if (dialog) {
      std::printf("folder chooser \"%s\":\n", utf8(text_of(dialog)).c_str());
      print_children(dialog);
      click(name_field(dialog));
      type_text(dialog, L"子文件夹");
      CHECK(text_of(name_field(dialog)) == L"子文件夹");
      press_key(dialog, VK_RETURN);
      CHECK(answered(chosen));
      CHECK(chosen->path == utf8(folder) + "\\子文件夹");
    }
    chosen = ask_for(true, folder, "");
    dialog = wait_for_file_dialog(main);
    CHECK(dialog != nullptr);
    if (dialog) press_key(dialog, VK_ESCAPE);
    CHECK(answered(chosen));
    CHECK(!chosen->path);
  }

  // A saved file shown in the file manager (asked from this thread, not the
  // window's): selected in its folder; a file that is gone: its folder; a
  // folder that is gone or a path that is no full path: refused.
  {
    const auto shown = [&](const std::string& path, const std::wstring& selected) {
      file_manager_shows([&](int) { return static_cast<bool>(g_platform->reveal_file(path)); }, L"成品 2026",
                         selected);
    };
    shown(utf8(folder + L"\\已有.mp4"), L"已有.mp4");
    shown(utf8(folder + L"\\没有.mp4"), L"");
    for (const std::wstring& path : {folder + L"\\不存在\\没有.mp4", std::wstring(L"成品 2026\\已有.mp4")}) {
      const tavrilon::Status status = g_platform->reveal_file(utf8(path));
      std::printf("reveal %s: %s\n", utf8(path).c_str(), status ? "shown" : status.error().c_str());
      CHECK(!status);
    }
  }
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
  close_main();
}

// The program is asked to end while a dialog shows, with another request
// waiting: the dialog closes, both are cancelled, the program ends.
std::shared_ptr<Chosen> g_showing, g_waiting;
void save_dialog_exit() {
  CHECK(interface_loaded());
  HWND main = main_window();
  const std::wstring folder = save_folder();
  const auto both = ask_all({{false, folder, "一.mp4"}, {true, folder, ""}});
  g_showing = both[0];
  g_waiting = both[1];
  HWND dialog = wait_for_file_dialog(main);
  CHECK(dialog != nullptr);
  on_ui([] { g_platform->request_exit(5); });
  CHECK(wait_gone(dialog));
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
}

// A loopback server that answers every request with the same body, as the
// service hands out a finished work.
class Feed {
 public:
  explicit Feed(std::string body) : body_(std::move(body)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Feed() {
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      SOCKET peer = accept(listener_, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ++requests_;
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      const std::string all = head + body_;
      for (std::size_t sent = 0; sent < all.size();) {
        const int n = send(peer, all.data() + sent, static_cast<int>(std::min<std::size_t>(all.size() - sent, 65536)), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(peer, SD_SEND);
      closesocket(peer);
    }
  }
  std::string body_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// What the page's callback got, once it came: the payload of its d(...).
std::optional<tavrilon::json> delivered(unsigned callback, std::chrono::milliseconds limit = 15s) {
  const std::wstring call = L"d(" + std::to_wstring(callback) + L",";
  std::wstring all;
  const bool came = wait_until(
      [&] {
        for (const auto& script : fake::state().executed)
          if (const auto at = script.find(call); at != std::wstring::npos) {
            const auto end = script.find(L");", at);
            all = script.substr(at + call.size(), end - at - call.size());
            return true;
          }
        return false;
      },
      limit);
  if (!came) return std::nullopt;
  std::printf("page got %s\n", utf8(all).c_str());
  return tavrilon::json::parse(utf8(all), nullptr, false);
}

std::string file_bytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::wstring> files_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

// The page saves a finished work through the bridge: the save command's
// dialog comes after the web view's message handler has returned, the person
// fills it, and the host writes the work's bytes there; the next save starts
// in that folder; the saved file is shown; a cancelled dialog saves nothing.
void save_from_page() {
  CHECK(interface_loaded());
  HWND main = main_window();
  const std::wstring folder = save_folder();
  std::string body(3u << 20, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : body) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  Feed feed(body);
  const std::string args = "{\"url\":\"" + feed.url("/works/17/video.mp4") +
                           "\",\"kind\":\"video\",\"sellingPoint\":\"夏季防晒霜\",\"account\":\"seller-1\"}";
  const auto save = [&](unsigned success) {
    const std::wstring text = request_text(page_key(), "plugin:save|save", args, success, success + 1);
    bool shown_inside = true;
    on_ui([&] {
      fake::message(kOrigin + L"/", text);
      shown_inside = !file_dialogs(main).empty();
    });
    CHECK(!shown_inside);
    return wait_for_file_dialog(main);
  };

  // A full path typed over the proposed name.
  HWND dialog = save(1501);
  CHECK(dialog != nullptr);
  if (dialog) {
    const std::wstring proposed = text_of(name_field(dialog));
    std::printf("proposed %s\n", utf8(proposed).c_str());
    CHECK(proposed.starts_with(L"夏季防晒霜_") && proposed.ends_with(L".mp4"));
    SendMessageW(name_field(dialog), EM_SETSEL, 0, -1);
    type_text(dialog, folder + L"\\从界面.mp4");
    press_key(dialog, VK_RETURN);
  }
  auto answer = delivered(1501);
  CHECK(answer && answer->value("saved", false) && answer->value("name", "") == "从界面.mp4");
  CHECK(file_bytes(folder + L"\\从界面.mp4") == body);
  CHECK(files_in(folder) == (std::vector<std::wstring>{L"从界面.mp4", L"子文件夹", L"已有.mp4"}));

  // The next save starts where the last went: Enter takes the proposed name there.
  dialog = save(1503);
  CHECK(dialog != nullptr);
  std::wstring proposed;
  if (dialog) {
    proposed = text_of(name_field(dialog));
    press_key(dialog, VK_RETURN);
  }
  answer = delivered(1503);
  CHECK(answer && answer->value("saved", false) && answer->value("name", "") == utf8(proposed));
  CHECK(file_bytes(folder + L"\\" + proposed) == body);

  // 打开所在文件夹: the file manager with that file selected.
  if (answer && answer->contains("id")) {
    const std::string id = (*answer)["id"].dump();
    file_manager_shows(
        [&](int attempt) {
          const unsigned success = 1505 + 10 * static_cast<unsigned>(attempt);
          page_request("plugin:save|reveal", "{\"id\":" + id + "}", success, success + 1);
          return executed_contains(L"d(" + std::to_wstring(success) + L",null);");
        },
        L"成品 2026", proposed);
  }

  // Cancelled: nothing fetched, nothing written.
  const int fetched = feed.requests();
  dialog = save(1507);
  CHECK(dialog != nullptr);
  if (dialog) press_key(dialog, VK_ESCAPE);
  CHECK(executed_contains(L"d(1507,{\"saved\":false});"));
  CHECK(feed.requests() == fetched);
  CHECK(files_in(folder).size() == 4);
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
  close_main();
}

// The program a restart starts: this one again, with the same arguments.
const wchar_t* kRestartMark = L"LAYER_TEST_RESTART_MARK";

std::wstring restart_mark_file() {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + L"layer_test-restart-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

// The ticks at which restarted programs began.
std::vector<ULONGLONG> restarted(const std::wstring& file) {
  std::vector<ULONGLONG> ticks;
  std::ifstream in(file.c_str());
  for (unsigned long long t; in >> t;) ticks.push_back(t);
  return ticks;
}

void check_restart(const std::wstring& file, bool exit_reported) {
  std::vector<ULONGLONG> ticks;
  for (int i = 0; i < 750 && ticks.empty(); ++i) {
    ticks = restarted(file);
    if (ticks.empty()) std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  ticks = restarted(file);
  const fake::State s = fake::state();
  std::printf("restarted %zu time(s); browser ended at %llu, new program began at %llu\n", ticks.size(),
              static_cast<unsigned long long>(s.browser_exited_at),
              static_cast<unsigned long long>(ticks.empty() ? 0 : ticks[0]));
  CHECK(ticks.size() == 1);
  if (exit_reported) CHECK(s.browser_exited_at != 0 && !ticks.empty() && ticks[0] >= s.browser_exited_at);
  else CHECK(s.browser_exited_at == 0);
  DeleteFileW(file.c_str());
}

struct Case {
  std::function<void()> setup;  // before the program starts
  std::function<void()> drive;  // on a thread of its own while it runs
  std::function<void(int status)> after;
};

std::map<std::string, Case> cases() {
  const auto ended_with = [](int wanted) {
    return [wanted](int status) {
      std::printf("exit status %d\n", status);
      CHECK(status == wanted);
    };
  };
  const auto closed_normally = [](int status) {
    std::printf("exit status %d\n", status);
    CHECK(status == 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_close_asked).count();
    std::printf("closing took %lld ms\n", static_cast<long long>(ms));
    CHECK(ms < 2000);
    CHECK(fake::state().closes == 1 && !fake::state().closed_in_handler);
  };
  // Closed by the page's own command, not from inside its message handler.
  const auto closed_after_handler = [](int wanted) {
    return [wanted](int status) {
      std::printf("exit status %d, %d close(s)\n", status, fake::state().closes);
      CHECK(status == wanted);
      CHECK(fake::state().closes == 1 && !fake::state().closed_in_handler);
    };
  };
  const auto restart = [closed_after_handler](bool exit_reported) {
    return Case{[exit_reported] {
                  const std::wstring file = restart_mark_file();
                  DeleteFileW(file.c_str());
                  SetEnvironmentVariableW(kRestartMark, file.c_str());
                  if (!exit_reported) fake::set_browser_exit_delay(-1ms);
                },
                restart_from_page,
                [closed_after_handler, exit_reported](int status) {
                  closed_after_handler(0)(status);
                  check_restart(restart_mark_file(), exit_reported);
                }};
  };
  return {
      {"scenario", {nullptr, scenario, closed_normally}},
      {"retry", {[] {
                   fake::fail_environments({kInvalidState});
                   fake::fail_controllers({kBusy});
                 },
                 retry, closed_normally}},
      {"give-up", {[] { fake::fail_environments(std::vector<HRESULT>(20, kInvalidState)); },
                   nullptr,
                   [](int status) {
                     const fake::State s = fake::state();
                     std::printf("exit status %d after %d tries\n", status, s.environment_attempts);
                     CHECK(status == 101 && s.environment_attempts == 5 && s.environments == 0);
                   }}},
      {"exit", {nullptr, exit_from_page, closed_after_handler(7)}},
      {"restart", restart(true)},
      {"restart-stuck", restart(false)},
      {"browser", {nullptr, browser_lost, ended_with(0)}},
      {"instance", {nullptr, first_instance, ended_with(0)}},
      {"second", {nullptr, second_instance, ended_with(0)}},
      {"small", {nullptr, small_screen, ended_with(0)}},
      {"save", {nullptr, save_dialog, closed_normally}},
      {"save-page", {nullptr, save_from_page, closed_normally}},
      {"save-exit", {nullptr, save_dialog_exit,
                     [closed_after_handler](int status) {
                       closed_after_handler(5)(status);
                       CHECK(g_showing && g_showing->done && !g_showing->path);
                       CHECK(g_waiting && g_waiting->done && !g_waiting->path);
                     }}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Started by a restart case: only note when.
  if (wchar_t mark[MAX_PATH]; GetEnvironmentVariableW(kRestartMark, mark, MAX_PATH) > 0) {
    std::ofstream(mark, std::ios::app) << GetTickCount64() << "\n";
    return 0;
  }
  g_main_thread = GetCurrentThreadId();
  const std::string mode = argc > 1 ? argv[1] : "scenario";
  const auto all = cases();
  const auto found = all.find(mode);
  if (found == all.end()) {
    std::fprintf(stderr, "no case %s\n", mode.c_str());
    return 2;
  }
  const Case& c = found->second;

  WNDCLASSW wc{};
  wc.lpfnWndProc = helper_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LayerTestHelper";
  RegisterClassW(&wc);
  g_helper = CreateWindowW(L"LayerTestHelper", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  fake::set_post(post_ui);

  tavrilon::win::WebViewRuntime runtime;
  runtime.version = [](std::wstring& version) {
    version = L"double";
    return S_OK;
  };
  runtime.create_environment = [](const wchar_t* folder,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return fake::create_environment(folder, done);
  };

  if (c.setup) c.setup();
  std::atomic<bool> driven{!c.drive};
  std::thread driver;
  if (c.drive) driver = std::thread([&] {
      c.drive();
      driven = true;
    });
  const int status = tavrilon::win::start_host(runtime, [](tavrilon::win::WinPlatform& p) { g_platform = &p; });
  // The driver may still wait on this thread's messages.
  while (!driven) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  if (driver.joinable()) driver.join();
  c.after(status);
  std::printf("%d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
