// The double behind fake_webview.hpp. It is written against the SDK's C
// view of its interfaces (CINTERFACE): each object is a table of function
// pointers, so only the methods the layer uses need a body; every other
// slot reports the call and answers E_NOTIMPL.
#define CINTERFACE
#include "fake_webview.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include "WebView2.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace fake {
namespace {

std::function<void(std::function<void()>)> g_post;
State g_state;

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
  const IID* iid;
  LONG refs = 1;
};

HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** out) {
  auto* o = static_cast<Object*>(self);
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *o->iid)) {
    ++o->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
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

LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// Keeps a handler the layer subscribed (with a reference of its own).
template <typename H>
struct Subscribed {
  H* handler = nullptr;
  void set(H* h) {
    handler = h;
    h->lpVtbl->AddRef(h);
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
  std::wstring source, text;
};
struct NavigationArgs : Object {
  std::wstring uri;
  BOOL cancel = FALSE;
};
struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL handled = FALSE;
};
struct FailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};
struct View : Object {
  Settings* settings;
  Subscribed<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Subscribed<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Subscribed<ICoreWebView2NavigationStartingEventHandler> navigation;
  Subscribed<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Subscribed<ICoreWebView2ProcessFailedEventHandler> failed;
};
struct Controller : Object {
  View* view;
};
struct Environment : Object {
  Controller* controller;
};

View* g_view = nullptr;

#define SETTING(name)                                                                     \
  v.put_##name = [](ICoreWebView2Settings*, BOOL value) -> HRESULT {                       \
    g_state.settings[#name] = value;                                                       \
    return S_OK;                                                                           \
  };

Settings* new_settings() {
  static auto* vt = table<ICoreWebView2SettingsVtbl>([](ICoreWebView2SettingsVtbl& v) {
    SETTING(IsScriptEnabled)
    SETTING(IsWebMessageEnabled)
    SETTING(AreDefaultScriptDialogsEnabled)
    SETTING(IsStatusBarEnabled)
    SETTING(AreDevToolsEnabled)
    SETTING(AreDefaultContextMenusEnabled)
    SETTING(AreHostObjectsAllowed)
    SETTING(IsZoomControlEnabled)
    SETTING(IsBuiltInErrorPageEnabled)
  });
  return new Settings{{vt, &IID_ICoreWebView2Settings}};
}

Response_* new_response(IStream* stream, int status, LPCWSTR reason, LPCWSTR headers) {
  static auto* vt = table<ICoreWebView2WebResourceResponseVtbl>([](ICoreWebView2WebResourceResponseVtbl&) {});
  auto* r = new Response_{{vt, &IID_ICoreWebView2WebResourceResponse}};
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

View* new_view() {
  static auto* vt = table<ICoreWebView2Vtbl>([](ICoreWebView2Vtbl& v) {
    v.get_Settings = [](ICoreWebView2* self, ICoreWebView2Settings** out) -> HRESULT {
      auto* s = as<View>(self)->settings;
      ++s->refs;
      *out = reinterpret_cast<ICoreWebView2Settings*>(s);
      return S_OK;
    };
    v.Navigate = [](ICoreWebView2*, LPCWSTR uri) -> HRESULT {
      g_state.navigations.push_back(uri);
      g_state.source = uri;
      return S_OK;
    };
    v.get_Source = [](ICoreWebView2*, LPWSTR* out) -> HRESULT {
      *out = co_string(g_state.source);
      return S_OK;
    };
    v.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
      g_state.filters.push_back(uri);
      return S_OK;
    };
    v.AddScriptToExecuteOnDocumentCreated = [](ICoreWebView2*, LPCWSTR script,
                                               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) -> HRESULT {
      g_state.document_scripts.push_back(script);
      return S_OK;
    };
    v.ExecuteScript = [](ICoreWebView2*, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) -> HRESULT {
      g_state.executed.push_back(script);
      return S_OK;
    };
    v.add_WebResourceRequested = [](ICoreWebView2* self, ICoreWebView2WebResourceRequestedEventHandler* h,
                                    EventRegistrationToken*) -> HRESULT {
      as<View>(self)->resources.set(h);
      return S_OK;
    };
    v.add_WebMessageReceived = [](ICoreWebView2* self, ICoreWebView2WebMessageReceivedEventHandler* h,
                                  EventRegistrationToken*) -> HRESULT {
      as<View>(self)->messages.set(h);
      return S_OK;
    };
    v.add_NavigationStarting = [](ICoreWebView2* self, ICoreWebView2NavigationStartingEventHandler* h,
                                  EventRegistrationToken*) -> HRESULT {
      as<View>(self)->navigation.set(h);
      return S_OK;
    };
    v.add_NewWindowRequested = [](ICoreWebView2* self, ICoreWebView2NewWindowRequestedEventHandler* h,
                                  EventRegistrationToken*) -> HRESULT {
      as<View>(self)->new_window.set(h);
      return S_OK;
    };
    v.add_ProcessFailed = [](ICoreWebView2* self, ICoreWebView2ProcessFailedEventHandler* h,
                             EventRegistrationToken*) -> HRESULT {
      as<View>(self)->failed.set(h);
      return S_OK;
    };
  });
  auto* view = new View{{vt, &IID_ICoreWebView2}};
  view->settings = new_settings();
  return view;
}

Controller* new_controller() {
  static auto* vt = table<ICoreWebView2ControllerVtbl>([](ICoreWebView2ControllerVtbl& v) {
    v.get_CoreWebView2 = [](ICoreWebView2Controller* self, ICoreWebView2** out) -> HRESULT {
      auto* view = as<Controller>(self)->view;
      ++view->refs;
      *out = reinterpret_cast<ICoreWebView2*>(view);
      return S_OK;
    };
    v.put_Bounds = [](ICoreWebView2Controller*, RECT r) -> HRESULT {
      g_state.bounds = r;
      return S_OK;
    };
    v.put_IsVisible = [](ICoreWebView2Controller*, BOOL visible) -> HRESULT {
      g_state.visible = visible;
      return S_OK;
    };
    v.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
      ++g_state.focus_moves;
      return S_OK;
    };
    v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT { return S_OK; };
    v.Close = [](ICoreWebView2Controller*) -> HRESULT {
      g_state.closed = true;
      return S_OK;
    };
  });
  auto* c = new Controller{{vt, &IID_ICoreWebView2Controller}};
  c->view = g_view = new_view();
  return c;
}

Environment* new_environment() {
  static auto* vt = table<ICoreWebView2EnvironmentVtbl>([](ICoreWebView2EnvironmentVtbl& v) {
    v.CreateCoreWebView2Controller = [](ICoreWebView2Environment* self, HWND,
                                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
      done->lpVtbl->AddRef(done);
      auto* env = as<Environment>(self);
      g_post([env, done] {
        env->controller = new_controller();
        done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(env->controller));
        done->lpVtbl->Release(done);
      });
      return S_OK;
    };
    v.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                     LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
      *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(new_response(content, status, reason, headers));
      return S_OK;
    };
  });
  return new Environment{{vt, &IID_ICoreWebView2Environment}};
}

// --- event arguments -----------------------------------------------------------

Request* new_request(const std::wstring& uri) {
  static auto* vt = table<ICoreWebView2WebResourceRequestVtbl>([](ICoreWebView2WebResourceRequestVtbl& v) {
    v.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) -> HRESULT {
      *out = co_string(as<Request>(self)->uri);
      return S_OK;
    };
  });
  auto* r = new Request{{vt, &IID_ICoreWebView2WebResourceRequest}};
  r->uri = uri;
  return r;
}

}  // namespace

void set_post(std::function<void(std::function<void()>)> post) { g_post = std::move(post); }
State& state() { return g_state; }

HRESULT create_environment(const wchar_t* folder, void* completed_handler) {
  auto* done = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(completed_handler);
  g_state.user_data_folder = folder ? folder : L"";
  g_post([done] {
    auto* env = new_environment();
    done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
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
          *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(r);
          return S_OK;
        };
        v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* r) -> HRESULT {
          as<ResourceArgs>(self)->response = reinterpret_cast<Response_*>(r);
          return S_OK;
        };
      });
  ResourceArgs args{{vt, &IID_ICoreWebView2WebResourceRequestedEventArgs}, new_request(uri)};
  auto* h = g_view->resources.handler;
  if (!h) return {};
  h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(g_view),
                    reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(&args));
  if (!args.response) return {};
  Response out = args.response->data;
  out.answered = true;
  return out;
}

void message(const std::wstring& source, const std::wstring& text) {
  static auto* vt = table<ICoreWebView2WebMessageReceivedEventArgsVtbl>(
      [](ICoreWebView2WebMessageReceivedEventArgsVtbl& v) {
        v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
          *out = co_string(as<MessageArgs>(self)->source);
          return S_OK;
        };
        v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
          *out = co_string(as<MessageArgs>(self)->text);
          return S_OK;
        };
      });
  MessageArgs args{{vt, &IID_ICoreWebView2WebMessageReceivedEventArgs}, source, text};
  auto* h = g_view->messages.handler;
  if (h)
    h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(g_view),
                      reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(&args));
}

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
  NavigationArgs args{{vt, &IID_ICoreWebView2NavigationStartingEventArgs}, uri};
  auto* h = g_view->navigation.handler;
  if (h)
    h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(g_view),
                      reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(&args));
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
  NewWindowArgs args{{vt, &IID_ICoreWebView2NewWindowRequestedEventArgs}, uri};
  auto* h = g_view->new_window.handler;
  if (h)
    h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(g_view),
                      reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(&args));
  return args.handled;
}

void process_failed(int kind) {
  static auto* vt = table<ICoreWebView2ProcessFailedEventArgsVtbl>([](ICoreWebView2ProcessFailedEventArgsVtbl& v) {
    v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                 COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
      *out = as<FailedArgs>(self)->kind;
      return S_OK;
    };
  });
  FailedArgs args{{vt, &IID_ICoreWebView2ProcessFailedEventArgs}, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)};
  auto* h = g_view->failed.handler;
  if (h)
    h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2*>(g_view),
                      reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(&args));
}

}  // namespace fake
