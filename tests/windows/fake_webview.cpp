// The double behind fake_webview.hpp. It is written against the SDK's C
// view of its interfaces (CINTERFACE): each object is a table of function
// pointers, so only the methods the layer uses need a body; every other
// slot reports the call and answers E_NOTIMPL.
//
// Where a behaviour comes from: "Ref <page>" is the page
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/<page>;
// the concept pages are named by their titles. What no Microsoft page
// documents is marked as such.
#define CINTERFACE
#include "fake_webview.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include "WebView2.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <utility>

namespace fake {
namespace {

using std::chrono::milliseconds;

std::function<void(std::function<void()>, milliseconds)> g_post;
State g_state;

// "Threading model for WebView2": completions and events come on the UI
// thread, one at a time, and (Ref icorewebview2#navigate) some time after
// the call that caused them, never inside it.
void later(std::function<void()> fn, milliseconds delay = milliseconds{0}) { g_post(std::move(fn), delay); }

// What the double chose where the reference gives no figure.
constexpr milliseconds kScriptInstallTime{100};   // "later" for an added script
constexpr milliseconds kUnresponsiveRepeat{2000};  // "every few seconds"

// Ref icorewebview2controller#close: after Close most methods fail. The
// code is 0x8007139F in the issue reports; no page names it.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// --- the generic part of every object --------------------------------------

template <int N>
HRESULT STDMETHODCALLTYPE unexpected(void*) {
  std::fprintf(stderr, "fake web view: unexpected call to slot %d\n", N);
  return E_NOTIMPL;
}
template <int... N>
void fill(void** slots, std::size_t count, std::integer_sequence<int, N...>) {
  void* const stubs[] = {reinterpret_cast<void*>(&unexpected<N>)...};
  for (std::size_t i = 0; i < count && i < sizeof stubs / sizeof *stubs; ++i) slots[i] = stubs[i];
}

struct Object {
  const void* vtbl;
  std::array<const IID*, 5> iids;  // what QueryInterface answers for
  LONG refs = 1;
};

HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** out) {
  auto* o = static_cast<Object*>(self);
  bool known = IsEqualIID(iid, IID_IUnknown);
  for (const IID* i : o->iids) known = known || (i && IsEqualIID(iid, *i));
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ++o->refs;
  *out = self;
  return S_OK;
}
// The double's objects live as long as the test: counts only.
ULONG STDMETHODCALLTYPE add_ref(void* self) { return static_cast<ULONG>(++static_cast<Object*>(self)->refs); }
ULONG STDMETHODCALLTYPE release(void* self) { return static_cast<ULONG>(--static_cast<Object*>(self)->refs); }

// A table with every slot stubbed and IUnknown in place; `set` fills in the rest.
template <typename Vtbl>
Vtbl* table(void (*set)(Vtbl&)) {
  auto* v = new Vtbl;
  fill(reinterpret_cast<void**>(v), sizeof(Vtbl) / sizeof(void*), std::make_integer_sequence<int, 96>{});
  v->QueryInterface = reinterpret_cast<decltype(v->QueryInterface)>(&query);
  v->AddRef = reinterpret_cast<decltype(v->AddRef)>(&add_ref);
  v->Release = reinterpret_cast<decltype(v->Release)>(&release);
  set(*v);
  return v;
}

template <typename T>
T* as(void* self) { return static_cast<T*>(self); }
template <typename I, typename T>
I* com(T* object) { return reinterpret_cast<I*>(object); }

LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// The layer's handlers that run now. Closing a view from inside one is not
// documented either way ("Close inside a handler" has no rule; the reference
// samples recover only after a ProcessFailed handler has returned): the
// double allows it and notes it, since Close releases the very handler
// that is running.
int g_depth = 0;

// Runs one of the layer's handlers, holding a reference of its own meanwhile.
template <typename H, typename... A>
void invoke(H* h, A... args) {
  h->lpVtbl->AddRef(h);
  ++g_depth;
  h->lpVtbl->Invoke(h, args...);
  --g_depth;
  h->lpVtbl->Release(h);
}

// "Win32 C++ WebView2 API conventions": add_X(handler, &token) keeps a
// reference to the handler until remove_X(token) or Close.
INT64 g_next_token = 0;
template <typename H>
struct Event {
  std::vector<std::pair<INT64, H*>> subscribed;

  HRESULT add(H* h, EventRegistrationToken* token) {
    if (!h) return E_INVALIDARG;
    h->lpVtbl->AddRef(h);
    subscribed.emplace_back(++g_next_token, h);
    if (token) token->value = g_next_token;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = subscribed.begin(); it != subscribed.end(); ++it) {
      if (it->first != token.value) continue;
      H* h = it->second;
      subscribed.erase(it);
      h->lpVtbl->Release(h);
      break;
    }
    return S_OK;
  }
  void clear() {
    auto all = std::move(subscribed);
    subscribed.clear();
    for (auto& entry : all) entry.second->lpVtbl->Release(entry.second);
  }
  // Every handler subscribed when it is raised, unless removed meanwhile.
  template <typename... A>
  void raise(A... args) {
    const auto now = subscribed;
    for (const auto& entry : now) {
      if (std::find(subscribed.begin(), subscribed.end(), entry) == subscribed.end()) continue;
      invoke(entry.second, args...);
    }
  }
};

// --- objects -----------------------------------------------------------------

struct Settings : Object {};
struct Response_ : Object {
  Response data;
};
struct Request : Object {
  std::wstring uri;
};
struct ResourceArgs : Object {
  Request* request;
  Response_* response = nullptr;
};
struct MessageArgs : Object {
  std::wstring source, json;
  bool is_string;
  std::wstring text;
};
struct NavigationArgs : Object {
  std::wstring uri;
  BOOL user_initiated = FALSE;
  BOOL cancel = FALSE;
};
struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL handled = FALSE;
};
struct FailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};
struct ExitedArgs : Object {
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind;
  UINT32 pid;
};
struct View : Object {
  Settings* settings;
  bool closed = false;
  std::size_t installed = 0;  // added scripts whose completion has come
  Event<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Event<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Event<ICoreWebView2NavigationStartingEventHandler> navigation;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Event<ICoreWebView2ProcessFailedEventHandler> failed;
};
struct Controller : Object {
  View* view;
};
struct Environment : Object {
  Event<ICoreWebView2BrowserProcessExitedEventHandler> exited;
};

// "Process model for WebView2": one browser process per user data folder,
// shared by every environment and view on it.
struct Browser {
  UINT32 pid = 0;
  int views = 0;
  bool running = false;
};
Browser g_browser;
UINT32 g_next_pid = 4000;
std::vector<Environment*> g_environments;
Controller* g_controller = nullptr;  // the view the page is in
std::deque<HRESULT> g_environment_failures, g_controller_failures;
milliseconds g_exit_delay{300};

View* live_view() { return g_controller && !g_controller->view->closed ? g_controller->view : nullptr; }
bool setting(const char* name) { return g_state.settings[name] != FALSE; }

// Ref icorewebview2settings, icorewebview2settings3: every one of these is
// on unless the host turns it off.
void default_settings() {
  g_state.settings.clear();
  for (const char* name : {"IsScriptEnabled", "AreDefaultScriptDialogsEnabled", "IsWebMessageEnabled",
                           "AreDefaultContextMenusEnabled", "AreDevToolsEnabled", "AreHostObjectsAllowed",
                           "IsStatusBarEnabled", "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled",
                           "AreBrowserAcceleratorKeysEnabled"})
    g_state.settings[name] = TRUE;
}

#define SETTING(name)                                                   \
  v.put_##name = [](ICoreWebView2Settings3*, BOOL value) -> HRESULT {   \
    g_state.settings[#name] = value;                                    \
    return S_OK;                                                        \
  };

Settings* new_settings() {
  static auto* vt = table<ICoreWebView2Settings3Vtbl>([](ICoreWebView2Settings3Vtbl& v) {
    SETTING(IsScriptEnabled)
    SETTING(IsWebMessageEnabled)
    SETTING(AreDefaultScriptDialogsEnabled)
    SETTING(IsStatusBarEnabled)
    SETTING(AreDevToolsEnabled)
    SETTING(AreDefaultContextMenusEnabled)
    SETTING(AreHostObjectsAllowed)
    SETTING(IsZoomControlEnabled)
    SETTING(IsBuiltInErrorPageEnabled)
    SETTING(AreBrowserAcceleratorKeysEnabled)
  });
  return new Settings{{vt, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3}}};
}

Response_* new_response(IStream* stream, int status, LPCWSTR reason, LPCWSTR headers) {
  static auto* vt = table<ICoreWebView2WebResourceResponseVtbl>([](ICoreWebView2WebResourceResponseVtbl&) {});
  auto* r = new Response_{{vt, {&IID_ICoreWebView2WebResourceResponse}}};
  r->data.status = status;
  r->data.reason = reason ? reason : L"";
  r->data.headers = headers ? headers : L"";
  if (stream) {
    char chunk[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->lpVtbl->Read(stream, chunk, sizeof chunk, &got)) && got > 0)
      r->data.body.append(chunk, got);
  }
  return r;
}

// Ref icorewebview2environment5: BrowserProcessExited comes once the whole
// process group has ended and released the user data folder, to every
// environment on the folder, whether after a crash or a normal end.
void raise_browser_exited(UINT32 pid, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  static auto* vt = table<ICoreWebView2BrowserProcessExitedEventArgsVtbl>(
      [](ICoreWebView2BrowserProcessExitedEventArgsVtbl& v) {
        v.get_BrowserProcessExitKind = [](ICoreWebView2BrowserProcessExitedEventArgs* self,
                                          COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) -> HRESULT {
          *out = as<ExitedArgs>(self)->kind;
          return S_OK;
        };
        v.get_BrowserProcessId = [](ICoreWebView2BrowserProcessExitedEventArgs* self, UINT32* out) -> HRESULT {
          *out = as<ExitedArgs>(self)->pid;
          return S_OK;
        };
      });
  g_state.browser_exited_at = GetTickCount64();
  ExitedArgs args{{vt, {&IID_ICoreWebView2BrowserProcessExitedEventArgs}}, kind, pid};
  const auto environments = g_environments;
  for (Environment* e : environments)
    e->exited.raise(com<ICoreWebView2Environment>(e), com<ICoreWebView2BrowserProcessExitedEventArgs>(&args));
}

// Ref icorewebview2controller#close: the browser process ends once no view
// uses it, some time later. "Handling process-related events in WebView2":
// a view created on the same folder meanwhile may keep the old process.
void browser_idle() {
  if (g_exit_delay.count() < 0) return;
  const UINT32 pid = g_browser.pid;
  later(
      [pid] {
        if (!g_browser.running || g_browser.pid != pid || g_browser.views > 0) return;
        g_browser.running = false;
        raise_browser_exited(pid, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
      },
      g_exit_delay);
}

// Ref icorewebview2controller#close: synchronous; every handler is released
// and none runs afterwards.
void close_view(Controller* c, bool by_layer) {
  View* v = c->view;
  if (v->closed) return;
  if (by_layer) {
    ++g_state.closes;
    if (g_depth > 0) {
      g_state.closed_in_handler = true;
      std::fprintf(stderr, "fake web view: Close from inside a handler of the view\n");
    }
  }
  v->closed = true;
  v->resources.clear();
  v->messages.clear();
  v->navigation.clear();
  v->new_window.clear();
  v->failed.clear();
  if (g_controller == c) g_controller = nullptr;
  if (--g_browser.views == 0 && g_browser.running) browser_idle();
}

// Ref icorewebview2#navigate, icorewebview2navigationstartingeventargs: the
// host's own navigation raises NavigationStarting too (user-initiated),
// later; "Navigation events for WebView2 apps": the document commits after
// it, and (Ref icorewebview2#get_source) Source changes then, before the
// document's scripts run.
void navigate(View* view, const std::wstring& uri) {
  static auto* vt = table<ICoreWebView2NavigationStartingEventArgsVtbl>(
      [](ICoreWebView2NavigationStartingEventArgsVtbl& v) {
        v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) -> HRESULT {
          *out = co_string(as<NavigationArgs>(self)->uri);
          return S_OK;
        };
        v.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* out) -> HRESULT {
          *out = as<NavigationArgs>(self)->user_initiated;
          return S_OK;
        };
        v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
          as<NavigationArgs>(self)->cancel = cancel;
          return S_OK;
        };
      });
  if (view->closed) return;
  NavigationArgs args{{vt, {&IID_ICoreWebView2NavigationStartingEventArgs}}, uri, TRUE};
  view->navigation.raise(com<ICoreWebView2>(view), com<ICoreWebView2NavigationStartingEventArgs>(&args));
  // Ref icorewebview2navigationstartingeventargs#get_cancel: a cancelled
  // navigation leaves the current document.
  if (args.cancel) return;
  later([view, uri] {
    if (view->closed) return;
    g_state.source = uri;
    g_state.documents.push_back({uri, view->installed});
  });
}

View* new_view() {
  static auto* vt = table<ICoreWebView2Vtbl>([](ICoreWebView2Vtbl& v) {
    v.get_Settings = [](ICoreWebView2* self, ICoreWebView2Settings** out) -> HRESULT {
      auto* s = as<View>(self)->settings;
      ++s->refs;
      *out = com<ICoreWebView2Settings>(s);
      return S_OK;
    };
    v.Navigate = [](ICoreWebView2* self, LPCWSTR uri) -> HRESULT {
      auto* view = as<View>(self);
      if (view->closed) return kClosed;
      // Ref icorewebview2#navigate: an invalid URI fails at once.
      if (!uri || !std::wcschr(uri, L':')) return E_INVALIDARG;
      g_state.navigations.push_back(uri);
      later([view, target = std::wstring(uri)] { navigate(view, target); });
      return S_OK;
    };
    v.get_Source = [](ICoreWebView2* self, LPWSTR* out) -> HRESULT {
      if (as<View>(self)->closed) return kClosed;
      *out = co_string(g_state.source);
      return S_OK;
    };
    v.get_BrowserProcessId = [](ICoreWebView2* self, UINT32* out) -> HRESULT {
      if (as<View>(self)->closed) return kClosed;
      *out = g_browser.pid;
      return S_OK;
    };
    v.AddWebResourceRequestedFilter = [](ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
      if (as<View>(self)->closed) return kClosed;
      g_state.filters.push_back(uri);
      return S_OK;
    };
    // Ref icorewebview2#addscripttoexecuteondocumentcreated: the script is
    // certain to run in new documents only once its completion has come; a
    // document created before that may miss it.
    v.AddScriptToExecuteOnDocumentCreated = [](ICoreWebView2* self, LPCWSTR script,
                                               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done)
        -> HRESULT {
      auto* view = as<View>(self);
      if (view->closed) return kClosed;
      if (done) done->lpVtbl->AddRef(done);
      later(
          [view, text = std::wstring(script), done] {
            if (!view->closed) {
              ++view->installed;
              g_state.document_scripts.push_back(text);
            }
            if (!done) return;
            const std::wstring id = L"script-" + std::to_wstring(g_state.document_scripts.size());
            invoke(done, view->closed ? kClosed : S_OK, view->closed ? nullptr : id.c_str());
            done->lpVtbl->Release(done);
          },
          kScriptInstallTime);
      return S_OK;
    };
    // Ref icorewebview2#executescript: asynchronous, its result as JSON.
    v.ExecuteScript = [](ICoreWebView2* self, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
      if (as<View>(self)->closed) return kClosed;
      g_state.executed.push_back(script);
      if (done) {
        done->lpVtbl->AddRef(done);
        later([done] {
          invoke(done, S_OK, L"null");
          done->lpVtbl->Release(done);
        });
      }
      return S_OK;
    };
#define EVENT(name, member)                                                                                  \
  v.add_##name = [](ICoreWebView2* self, ICoreWebView2##name##EventHandler* h, EventRegistrationToken* token) \
      -> HRESULT {                                                                                           \
    if (as<View>(self)->closed) return kClosed;                                                              \
    return as<View>(self)->member.add(h, token);                                                             \
  };                                                                                                         \
  v.remove_##name = [](ICoreWebView2* self, EventRegistrationToken token) -> HRESULT {                       \
    return as<View>(self)->member.remove(token);                                                             \
  };
    EVENT(WebResourceRequested, resources)
    EVENT(WebMessageReceived, messages)
    EVENT(NavigationStarting, navigation)
    EVENT(NewWindowRequested, new_window)
    EVENT(ProcessFailed, failed)
#undef EVENT
  });
  auto* view = new View{{vt, {&IID_ICoreWebView2}}};
  view->settings = new_settings();
  default_settings();
  // A new view has no document of the interface yet; the reference names no
  // value for its Source before the first navigation.
  g_state.source = L"about:blank";
  return view;
}

Controller* new_controller() {
  static auto* vt = table<ICoreWebView2ControllerVtbl>([](ICoreWebView2ControllerVtbl& v) {
    v.get_CoreWebView2 = [](ICoreWebView2Controller* self, ICoreWebView2** out) -> HRESULT {
      auto* view = as<Controller>(self)->view;
      if (view->closed) return kClosed;
      ++view->refs;
      *out = com<ICoreWebView2>(view);
      return S_OK;
    };
    v.put_Bounds = [](ICoreWebView2Controller* self, RECT r) -> HRESULT {
      if (as<Controller>(self)->view->closed) return kClosed;
      g_state.bounds = r;
      return S_OK;
    };
    v.put_IsVisible = [](ICoreWebView2Controller* self, BOOL visible) -> HRESULT {
      if (as<Controller>(self)->view->closed) return kClosed;
      g_state.visible = visible;
      return S_OK;
    };
    v.MoveFocus = [](ICoreWebView2Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
      if (as<Controller>(self)->view->closed) return kClosed;
      ++g_state.focus_moves;
      return S_OK;
    };
    v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller* self) -> HRESULT {
      return as<Controller>(self)->view->closed ? kClosed : S_OK;
    };
    v.Close = [](ICoreWebView2Controller* self) -> HRESULT {
      close_view(as<Controller>(self), true);
      return S_OK;
    };
  });
  auto* c = new Controller{{vt, {&IID_ICoreWebView2Controller}}};
  c->view = new_view();
  return c;
}

Environment* new_environment() {
  static auto* vt = table<ICoreWebView2Environment5Vtbl>([](ICoreWebView2Environment5Vtbl& v) {
    // Ref icorewebview2environment#createcorewebview2controller: completes
    // later; E_ABORT when the parent window is gone by then.
    v.CreateCoreWebView2Controller = [](ICoreWebView2Environment5*, HWND parent,
                                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
      ++g_state.controller_attempts;
      if (!done) return E_POINTER;
      done->lpVtbl->AddRef(done);
      later([parent, done] {
        HRESULT hr = S_OK;
        if (!g_controller_failures.empty()) {
          hr = g_controller_failures.front();
          g_controller_failures.pop_front();
        } else if (!IsWindow(parent)) {
          hr = E_ABORT;
        }
        if (FAILED(hr)) {
          invoke(done, hr, static_cast<ICoreWebView2Controller*>(nullptr));
        } else {
          g_controller = new_controller();
          ++g_browser.views;
          invoke(done, S_OK, com<ICoreWebView2Controller>(g_controller));
        }
        done->lpVtbl->Release(done);
      });
      return S_OK;
    };
    v.CreateWebResourceResponse = [](ICoreWebView2Environment5*, IStream* content, int status, LPCWSTR reason,
                                     LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
      *out = com<ICoreWebView2WebResourceResponse>(new_response(content, status, reason, headers));
      return S_OK;
    };
    v.add_BrowserProcessExited = [](ICoreWebView2Environment5* self, ICoreWebView2BrowserProcessExitedEventHandler* h,
                                    EventRegistrationToken* token) -> HRESULT {
      return as<Environment>(self)->exited.add(h, token);
    };
    v.remove_BrowserProcessExited = [](ICoreWebView2Environment5* self, EventRegistrationToken token) -> HRESULT {
      return as<Environment>(self)->exited.remove(token);
    };
  });
  return new Environment{{vt,
                          {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                           &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5}}};
}

// --- event arguments -----------------------------------------------------------

Request* new_request(const std::wstring& uri) {
  static auto* vt = table<ICoreWebView2WebResourceRequestVtbl>([](ICoreWebView2WebResourceRequestVtbl& v) {
    v.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) -> HRESULT {
      *out = co_string(as<Request>(self)->uri);
      return S_OK;
    };
  });
  auto* r = new Request{{vt, {&IID_ICoreWebView2WebResourceRequest}}};
  r->uri = uri;
  return r;
}

void raise_process_failed(View* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  static auto* vt = table<ICoreWebView2ProcessFailedEventArgsVtbl>([](ICoreWebView2ProcessFailedEventArgsVtbl& v) {
    v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                 COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
      *out = as<FailedArgs>(self)->kind;
      return S_OK;
    };
  });
  FailedArgs args{{vt, {&IID_ICoreWebView2ProcessFailedEventArgs}}, kind};
  view->failed.raise(com<ICoreWebView2>(view), com<ICoreWebView2ProcessFailedEventArgs>(&args));
}

// Ref icorewebview2#add_processfailed, webview2-idl#corewebview2_process_failed_kind
// and "Handling process-related events in WebView2": what the runtime has
// already done itself when it reports each kind.
enum class Effect {
  none,        // the process is started again as needed, or only frames are hit
  error_page,  // the document is replaced by the error page; the view stays
  closed,      // every view on the browser process is closed; BrowserProcessExited follows
};
struct Kind {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  Effect effect;
};
constexpr Kind kKinds[] = {
    {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, Effect::closed},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, Effect::error_page},
    // Reported again every few seconds while it lasts: hang().
    {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, Effect::none},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, Effect::none},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, Effect::none},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED, Effect::none},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, Effect::none},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED, Effect::none},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED, Effect::none},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, Effect::none},
};

int g_spell = 0;  // of unresponsiveness; 0 while the page answers
int g_spells = 0;

void report_unresponsive(int spell) {
  if (spell != g_spell) return;
  if (View* view = live_view()) {
    ++g_state.unresponsive_reports;
    raise_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  }
  later([spell] { report_unresponsive(spell); }, kUnresponsiveRepeat);
}

}  // namespace

void set_post(std::function<void(std::function<void()>, milliseconds)> post) { g_post = std::move(post); }
State& state() { return g_state; }
void fail_environments(std::vector<HRESULT> results) { g_environment_failures.assign(results.begin(), results.end()); }
void fail_controllers(std::vector<HRESULT> results) { g_controller_failures.assign(results.begin(), results.end()); }
void set_browser_exit_delay(milliseconds delay) { g_exit_delay = delay; }

// Ref webview2-idl#createcorewebview2environmentwithoptions: the
// environment comes through the completion, later; ERROR_INVALID_STATE is
// among the documented failures. (The double reports the failures given to
// fail_environments through the completion; the page does not say which way
// they come.)
HRESULT create_environment(const wchar_t* folder, void* completed_handler) {
  auto* done = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(completed_handler);
  ++g_state.environment_attempts;
  g_state.user_data_folder = folder ? folder : L"";
  later([done] {
    if (!g_environment_failures.empty()) {
      const HRESULT hr = g_environment_failures.front();
      g_environment_failures.pop_front();
      invoke(done, hr, static_cast<ICoreWebView2Environment*>(nullptr));
    } else {
      // "Process model for WebView2": the folder's browser process, started
      // when none runs.
      if (!g_browser.running) g_browser = {++g_next_pid, 0, true};
      auto* env = new_environment();
      g_environments.push_back(env);
      ++g_state.environments;
      g_state.environment_ticks.push_back(GetTickCount64());
      invoke(done, S_OK, com<ICoreWebView2Environment>(env));
    }
    done->lpVtbl->Release(done);
  });
  return S_OK;
}

Response request(const std::wstring& uri) {
  static auto* vt = table<ICoreWebView2WebResourceRequestedEventArgsVtbl>(
      [](ICoreWebView2WebResourceRequestedEventArgsVtbl& v) {
        v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** out) -> HRESULT {
          auto* r = as<ResourceArgs>(self)->request;
          ++r->refs;
          *out = com<ICoreWebView2WebResourceRequest>(r);
          return S_OK;
        };
        v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* r) -> HRESULT {
          as<ResourceArgs>(self)->response = reinterpret_cast<Response_*>(r);
          return S_OK;
        };
      });
  View* view = live_view();
  if (!view) return {};
  ResourceArgs args{{vt, {&IID_ICoreWebView2WebResourceRequestedEventArgs}}, new_request(uri)};
  view->resources.raise(com<ICoreWebView2>(view), com<ICoreWebView2WebResourceRequestedEventArgs>(&args));
  if (!args.response) return {};
  Response out = args.response->data;
  out.answered = true;
  return out;
}

namespace {

// Ref icorewebview2webmessagereceivedeventargs: the message as JSON, and
// TryGetWebMessageAsString failing with E_INVALIDARG unless the page posted
// a string. Ref icorewebview2#add_webmessagereceived: only with
// IsWebMessageEnabled.
void post_message(const std::wstring& source, const std::wstring& json, bool is_string, const std::wstring& text) {
  static auto* vt = table<ICoreWebView2WebMessageReceivedEventArgsVtbl>(
      [](ICoreWebView2WebMessageReceivedEventArgsVtbl& v) {
        v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
          *out = co_string(as<MessageArgs>(self)->source);
          return S_OK;
        };
        v.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
          *out = co_string(as<MessageArgs>(self)->json);
          return S_OK;
        };
        v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
          auto* args = as<MessageArgs>(self);
          *out = nullptr;
          if (!args->is_string) return E_INVALIDARG;
          *out = co_string(args->text);
          return S_OK;
        };
      });
  View* view = live_view();
  if (!view || !setting("IsWebMessageEnabled")) return;
  MessageArgs args{{vt, {&IID_ICoreWebView2WebMessageReceivedEventArgs}}, source, json, is_string, text};
  view->messages.raise(com<ICoreWebView2>(view), com<ICoreWebView2WebMessageReceivedEventArgs>(&args));
}

}  // namespace

void message(const std::wstring& source, const std::wstring& text) {
  std::wstring json = L"\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') json += L'\\';
    json += c;
  }
  post_message(source, json + L"\"", true, text);
}

void message_json(const std::wstring& source, const std::wstring& json) { post_message(source, json, false, {}); }

bool navigation_cancelled(const std::wstring& uri) {
  static auto* vt = table<ICoreWebView2NavigationStartingEventArgsVtbl>(
      [](ICoreWebView2NavigationStartingEventArgsVtbl& v) {
        v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) -> HRESULT {
          *out = co_string(as<NavigationArgs>(self)->uri);
          return S_OK;
        };
        v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
          as<NavigationArgs>(self)->cancel = cancel;
          return S_OK;
        };
      });
  View* view = live_view();
  if (!view) return false;
  NavigationArgs args{{vt, {&IID_ICoreWebView2NavigationStartingEventArgs}}, uri};
  view->navigation.raise(com<ICoreWebView2>(view), com<ICoreWebView2NavigationStartingEventArgs>(&args));
  return args.cancel;
}

bool new_window_handled(const std::wstring& uri) {
  static auto* vt = table<ICoreWebView2NewWindowRequestedEventArgsVtbl>(
      [](ICoreWebView2NewWindowRequestedEventArgsVtbl& v) {
        v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) -> HRESULT {
          *out = co_string(as<NewWindowArgs>(self)->uri);
          return S_OK;
        };
        v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
          as<NewWindowArgs>(self)->handled = handled;
          return S_OK;
        };
      });
  View* view = live_view();
  if (!view) return false;
  NewWindowArgs args{{vt, {&IID_ICoreWebView2NewWindowRequestedEventArgs}}, uri};
  view->new_window.raise(com<ICoreWebView2>(view), com<ICoreWebView2NewWindowRequestedEventArgs>(&args));
  return args.handled;
}

void process_failed(int kind) {
  View* view = live_view();
  const auto* entry = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const Kind& k) { return k.kind == kind; });
  if (!view || entry == std::end(kKinds)) return;
  raise_process_failed(view, entry->kind);
  if (entry->effect != Effect::closed) return;
  // The process group is gone with its views; its end is reported once
  // everything is released.
  const UINT32 pid = g_browser.pid;
  g_browser.running = false;
  if (g_controller) close_view(g_controller, false);
  if (g_exit_delay.count() >= 0)
    later([pid] { raise_browser_exited(pid, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED); }, g_exit_delay);
}

void hang() {
  g_spell = ++g_spells;
  later([spell = g_spell] { report_unresponsive(spell); });
}

void answer() { g_spell = 0; }

// Ref icorewebview2settings3: with AreBrowserAcceleratorKeysEnabled off the
// browser's own keys do nothing; editing and movement keys work whatever the
// setting. Ref icorewebview2settings: the zoom keys need
// IsZoomControlEnabled, the developer tools AreDevToolsEnabled.
std::string key(const std::wstring& chord) {
  struct Chord {
    const wchar_t* chord;
    const char* effect;
    bool browser;  // one of the browser's accelerator keys
  };
  static constexpr Chord kChords[] = {
      {L"Ctrl+F", "find", true},       {L"F3", "find", true},          {L"Ctrl+P", "print", true},
      {L"Ctrl+R", "reload", true},     {L"F5", "reload", true},        {L"Ctrl+Plus", "zoom", true},
      {L"Ctrl+Minus", "zoom", true},   {L"Ctrl+Shift+C", "devtools", true}, {L"F12", "devtools", true},
      {L"Alt+Left", "back", true},     {L"Ctrl+X", "edit", false},     {L"Ctrl+C", "edit", false},
      {L"Ctrl+V", "edit", false},      {L"Ctrl+A", "edit", false},     {L"Ctrl+Z", "edit", false},
      {L"Home", "move", false},        {L"End", "move", false},        {L"PageUp", "move", false},
      {L"PageDown", "move", false},
  };
  View* view = live_view();
  const auto* c = std::find_if(std::begin(kChords), std::end(kChords), [&](const Chord& k) { return chord == k.chord; });
  if (!view || c == std::end(kChords)) return "";
  const std::string effect = c->effect;
  if (c->browser) {
    if (!setting("AreBrowserAcceleratorKeysEnabled")) return "";
    if (effect == "zoom" && !setting("IsZoomControlEnabled")) return "";
    if (effect == "devtools" && !setting("AreDevToolsEnabled")) return "";
    if (effect == "reload") later([view] { navigate(view, g_state.source); });
  }
  return effect;
}

// Ref icorewebview2settings#get_aredefaultcontextmenusenabled.
bool context_menu() { return live_view() && setting("AreDefaultContextMenusEnabled"); }

}  // namespace fake
