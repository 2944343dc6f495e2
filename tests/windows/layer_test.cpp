// The Windows layer against the double of the web view (fake_webview.hpp),
// through the real window, message loop, dispatcher and command sets.
//   layer_test            the whole scenario; ends with the failures' count
//   layer_test instance   runs until a later start raises it, then closes
//   layer_test second     a later start on the same data folder
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "core/bridge/page.hpp"
#include "fake_webview.hpp"
#include "windows/com.hpp"
#include "windows/entry.hpp"

namespace {

using namespace std::chrono_literals;
using tavrilon::win::utf8;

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
void post_ui(std::function<void()> fn) {
  PostMessageW(g_helper, WM_APP + 1, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

LRESULT CALLBACK helper_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == WM_APP + 1) {
    auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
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

// A top-level window of this process with the class or title given.
HWND find_own_window(const wchar_t* cls, const wchar_t* title) {
  struct Q {
    const wchar_t *cls, *title;
    HWND found;
  } q{cls, title, nullptr};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* q = reinterpret_cast<Q*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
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

bool has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::wstring request_text(const std::string& key, const std::string& command, const std::string& args,
                          unsigned success, unsigned failure) {
  return tavrilon::win::wide("{\"command\":\"" + command + "\",\"arguments\":" + args +
                             ",\"success\":" + std::to_string(success) + ",\"failure\":" +
                             std::to_string(failure) + ",\"key\":\"" + key + "\"}");
}

const std::wstring kOrigin = L"http://tavrilon.localhost";

void scenario() {
  CHECK(wait_until([] { return !fake::state().navigations.empty(); }));
  fake::State s;
  on_ui([&] { s = fake::state(); });

  // The window and its web view.
  HWND main = find_own_window(L"TavrilonWindow", nullptr);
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
  CHECK(s.navigations.size() == 1 && s.navigations[0] == kOrigin + L"/");
  CHECK(s.filters.size() == 1 && s.filters[0] == kOrigin + L"/*");
  CHECK(!s.settings.at("AreHostObjectsAllowed") && !s.settings.at("IsZoomControlEnabled") &&
        !s.settings.at("IsStatusBarEnabled") && !s.settings.at("AreDevToolsEnabled") &&
        !s.settings.at("AreDefaultContextMenusEnabled") && s.settings.at("IsWebMessageEnabled"));
  CHECK(s.document_scripts.size() == 2 && has(s.document_scripts[0], L"window.chrome.webview") &&
        has(s.document_scripts[0], L"ORIGIN = \"" + kOrigin + L"\""));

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
  on_ui([&] { js = fake::request(kOrigin + tavrilon::win::wide(script[1].str()) + L"?v=2#x"); });
  std::printf("script %s: %d, %zu bytes\n", script[1].str().c_str(), js.status, js.body.size());
  CHECK(js.status == 200 && has(js.headers, L"Content-Type: text/javascript\r\n") && js.body.size() > 10000);
  // Paths that are no file get the document, as every route of the interface does.
  on_ui([&] { route = fake::request(kOrigin + L"/gallery"); });
  CHECK(route.status == 200 && route.body == doc.body && has(route.headers, L"Content-Type: text/html\r\n"));

  // Bridge requests: the content origin's are answered through a script.
  const std::string scripts0 = utf8(s.document_scripts[0]);
  std::smatch key;
  CHECK(std::regex_search(scripts0, key, std::regex("KEY = \"([0-9a-f]+)\"")));
  on_ui([&] {
    fake::message(kOrigin + L"/", request_text(key[1], "plugin:clipboard-manager|write_text",
                                               "{\"text\":\"写自界面\"}", 1001, 1002));
  });
  CHECK(executed_contains(L"d(1001,null);"));
  CHECK(clipboard_text() == "写自界面");
  on_ui([&] { fake::message(kOrigin + L"/", request_text(key[1], "plugin:app|version", "{}", 1003, 1004)); });
  CHECK(executed_contains(L"d(1003,\""));
  CHECK(has(all_executed(), L"((d)=>{") && has(all_executed(), L"})(window.__HOST_DELIVER__);"));
  // Another origin's are refused, and the command never runs.
  on_ui([&] {
    fake::message(L"https://evil.example/", request_text(key[1], "plugin:clipboard-manager|write_text",
                                                         "{\"text\":\"from-evil\"}", 2001, 2002));
  });
  CHECK(executed_contains(L"d(2002,\"Command plugin:clipboard-manager|write_text not allowed by ACL\");"));
  CHECK(!has(all_executed(), L"d(2001,"));
  CHECK(clipboard_text() == "写自界面");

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
  CHECK(find_own_window(L"TavrilonWindow", nullptr) == main);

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

  // A failed page process reloads the interface three times a minute; the
  // fourth failure offers a restart instead.
  std::size_t loads = 0;
  on_ui([&] { loads = fake::state().navigations.size(); });
  for (int i = 1; i <= 3; ++i) {
    std::size_t now = 0;
    on_ui([&] {
      fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
      now = fake::state().navigations.size();
    });
    CHECK(now == loads + static_cast<std::size_t>(i));
  }
  on_ui([] { fake::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
  HWND dialog = nullptr;
  for (int i = 0; i < 250 && !dialog; ++i) {
    dialog = find_own_window(nullptr, L"界面无法恢复");
    if (!dialog) std::this_thread::sleep_for(20ms);
  }
  CHECK(dialog != nullptr);
  if (dialog) {
    const std::wstring texts = child_texts(dialog);
    std::printf("restart message:\n%s", utf8(texts).c_str());
    CHECK(has(texts, L"重新启动") && has(texts, L"关闭") && has(texts, L"4 次"));
    on_ui([&] { CHECK(fake::state().navigations.size() == loads + 3); });
    HWND close = child_with_text(dialog, L"关闭");
    CHECK(close != nullptr);
    if (close) PostMessageW(close, BM_CLICK, 0, 0);
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
      gone = !IsWindow(dialog);
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    CHECK(gone && IsWindow(main));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "scenario";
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

  std::atomic<bool> closed{false};
  std::chrono::steady_clock::time_point close_asked;
  std::thread driver;
  if (mode == "scenario") {
    driver = std::thread([&] {
      scenario();
      HWND main = find_own_window(L"TavrilonWindow", nullptr);
      close_asked = std::chrono::steady_clock::now();
      closed = true;
      PostMessageW(main, WM_CLOSE, 0, 0);
    });
  } else if (mode == "instance") {
    driver = std::thread([&] {
      CHECK(wait_until([] { return !fake::state().navigations.empty(); }));
      int focus = 0;
      on_ui([&] { focus = fake::state().focus_moves; });
      std::printf("ready\n");
      std::fflush(stdout);
      // A later start on the same folder brings this window forward.
      const bool raised = wait_until([&] { return fake::state().focus_moves > focus; }, 30s);
      CHECK(raised);
      if (raised) std::printf("raised\n");
      closed = true;
      close_asked = std::chrono::steady_clock::now();
      PostMessageW(find_own_window(L"TavrilonWindow", nullptr), WM_CLOSE, 0, 0);
    });
  }

  const int status = tavrilon::win::start_host(runtime, [](tavrilon::win::WinPlatform& p) { g_platform = &p; });
  const auto ended = std::chrono::steady_clock::now();
  if (driver.joinable()) driver.join();
  std::printf("exit status %d\n", status);
  if (mode == "second") return status;
  CHECK(closed && status == 0);
  if (closed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - close_asked).count();
    std::printf("closing took %lld ms\n", static_cast<long long>(ms));
    CHECK(ms < 2000);
    CHECK(fake::state().closed);
  }
  std::printf("%d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
