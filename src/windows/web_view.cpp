// The web view: its environment and controller, its settings, and what
// happens when its processes fail.
#include <cstdio>

#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using BrowserExited = Handler<ICoreWebView2BrowserProcessExitedEventHandler,
                              IID_ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                              ICoreWebView2BrowserProcessExitedEventArgs*>;

// What a new web view meets while the browser process of a program that
// just ended still holds the data folder (a restart): it goes away by itself.
bool worth_retrying(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || result == HRESULT_FROM_WIN32(ERROR_BUSY);
}

std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

Status WinPlatform::create_web_view() {
  ++creation_tries_;
  const HRESULT hr = runtime_.create_environment(
      wide(data_dir_).c_str(), EnvironmentDone::make([this](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(result, environment);
      }));
  if (FAILED(hr)) return creation_failed(hr);
  return {};
}

// A failed creation is tried again a few times while the folder is held;
// then start-up fails, or, for a page that was up before, the window offers
// a restart.
Status WinPlatform::creation_failed(HRESULT result) {
  drop_environment();
  if (!window_) return {};
  if (worth_retrying(result) && creation_tries_ < kCreationTries) {
    SetTimer(window_, kRetryTimer, kFirstRetryDelayMs << (creation_tries_ - 1), nullptr);
    return {};
  }
  const std::string why = "the web view could not be created (" + hex(result) +
                          (creation_tries_ > 1 ? ", " + std::to_string(creation_tries_) + " tries" : "") + ")";
  if (had_web_view_) {
    std::fprintf(stderr, "%s\n", why.c_str());
    creation_error_ = result;
    PostMessageW(window_, kOfferRestartMessage, static_cast<WPARAM>(Loss::not_recreated), 0);
    return {};
  }
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) show_runtime_missing();
  return Error{why};
}

HRESULT WinPlatform::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (!window_) return S_OK;  // closed meanwhile
  if (FAILED(result) || !environment) {
    if (auto s = creation_failed(FAILED(result) ? result : E_FAIL); !s) fail(s.error());
    return S_OK;
  }
  environment_ = Com<ICoreWebView2Environment>::share(environment);
  watch_browser_exit();
  const HRESULT hr = pass(ControllerDone::make([this](HRESULT r, ICoreWebView2Controller* c) {
                           return on_controller(r, c);
                         }),
                         [&](auto* handler) { return environment->CreateCoreWebView2Controller(window_, handler); });
  if (FAILED(hr)) {
    if (auto s = creation_failed(hr); !s) fail(s.error());
  }
  return S_OK;
}

HRESULT WinPlatform::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (!window_) {
    if (controller) controller->Close();
    return S_OK;
  }
  // A failed controller is tried again from a new environment.
  if (FAILED(result) || !controller) {
    if (auto s = creation_failed(FAILED(result) ? result : E_FAIL); !s) fail(s.error());
    return S_OK;
  }
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(view_.put())) || !view_) {
    close_web_view();
    if (auto s = creation_failed(E_FAIL); !s) fail(s.error());
    return S_OK;
  }
  creation_tries_ = 0;
  had_web_view_ = true;
  if (FAILED(view_->get_BrowserProcessId(&browser_pid_))) browser_pid_ = 0;
  apply_settings();
  connect_navigation_policy();
  if (config_->dev_server_url.empty()) serve_content_requests();
  EventRegistrationToken token;
  pass(ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
         on_process_failed(args);
         return S_OK;
       }),
       [&](auto* handler) { return view_->add_ProcessFailed(handler, &token); });
  fit_web_view();
  controller->put_IsVisible(TRUE);
  if (GetForegroundWindow() == window_) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // A script is certain to be in a document only once its addition has
  // completed: the interface is loaded after that.
  install_bridge([this, generation = view_generation_] {
    if (generation == view_generation_) load_interface();
  });
  return S_OK;
}

// The environment reports when its browser process has ended: a restart
// and a new web view wait for that, since the ending process still holds
// the data folder.
void WinPlatform::watch_browser_exit() {
  browser_exited_ = false;
  browser_pid_ = 0;
  Com<ICoreWebView2Environment5> environment;
  exit_watched_ =
      SUCCEEDED(environment_->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(environment.put()))) &&
      environment &&
      SUCCEEDED(pass(BrowserExited::make([this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
                       // The handler hears of later browser processes on the
                       // folder too (another program's): only ours counts.
                       UINT32 pid = 0;
                       if (browser_pid_ && SUCCEEDED(args->get_BrowserProcessId(&pid)) && pid != browser_pid_)
                         return S_OK;
                       browser_exited_ = true;
                       if (recreate_pending_ && window_) PostMessageW(window_, kRecreateMessage, 0, 0);
                       return S_OK;
                     }),
                     [&](auto* handler) { return environment->add_BrowserProcessExited(handler, &browser_exit_token_); }));
}

void WinPlatform::drop_environment() {
  if (environment_ && exit_watched_) {
    Com<ICoreWebView2Environment5> environment;
    if (SUCCEEDED(environment_->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(environment.put()))))
      environment->remove_BrowserProcessExited(browser_exit_token_);
  }
  exit_watched_ = false;
  environment_.reset();
}

void WinPlatform::close_web_view() {
  ++view_generation_;
  if (controller_) controller_->Close();
  controller_.reset();
  view_.reset();
}

bool WinPlatform::wait_for_browser_exit() {
  if (!environment_ || !exit_watched_) return true;
  const auto end = std::chrono::steady_clock::now() + kBrowserExitLimit;
  while (!browser_exited_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

void WinPlatform::apply_settings() {
  Com<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
  const bool development = !config_->dev_server_url.empty() || config_->automation;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);  // the interface's message box
  settings->put_IsWebMessageEnabled(TRUE);
  // The web view's own menu, as on Linux: paste with the mouse into a field.
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_AreDevToolsEnabled(development);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // No browser keys, as on Linux: F5 or Ctrl+R would reload the interface
  // and drop unsaved edits. Editing keys are not among them.
  Com<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.put()))) && keys)
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

void WinPlatform::load_interface() {
  unresponsive_since_.reset();
  if (view_) view_->Navigate(start_url_.c_str());
}

// Runs inside the view's event: whatever reloads or replaces the view is
// posted, so that it happens once this handler has returned.
void WinPlatform::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind)) || !window_) return;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      page_unresponsive();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      PostMessageW(window_, kRecoverMessage, static_cast<WPARAM>(Loss::page), 0);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      PostMessageW(window_, kRecoverMessage, static_cast<WPARAM>(Loss::browser), 0);
      break;
    default:
      // Helper processes come back by themselves; a frame's loss leaves
      // the interface.
      break;
  }
}

// A busy page is reported again and again while it stays busy; it is not
// taken from the person, who is asked once a spell has lasted a while.
void WinPlatform::page_unresponsive() {
  const auto now = std::chrono::steady_clock::now();
  if (!unresponsive_since_ || now - unresponsive_last_ > kUnresponsiveGap) {
    unresponsive_since_ = now;
    unresponsive_asked_ = false;
  }
  unresponsive_last_ = now;
  if (unresponsive_asked_ || now - *unresponsive_since_ < kUnresponsiveAsk) return;
  unresponsive_asked_ = true;
  PostMessageW(window_, kAskUnresponsiveMessage, 0, 0);
}

// The session is in web storage and survives; a page that keeps failing is
// not brought back for ever.
void WinPlatform::recover(Loss loss) {
  if (!window_) return;
  const auto now = std::chrono::steady_clock::now();
  while (!crash_reloads_.empty() && now - crash_reloads_.front() > kCrashWindow) crash_reloads_.pop_front();
  const bool again = crash_reloads_.size() < kCrashReloads;
  if (again) crash_reloads_.push_back(now);
  if (loss == Loss::page) {
    if (again) load_interface();
    else offer_restart(loss);
    return;
  }
  // The runtime closed the view with its browser process: a new environment
  // and view, once the old process has let go of the data folder.
  close_web_view();
  if (!again) return offer_restart(loss);
  if (browser_exited_ || !exit_watched_) return recreate();
  recreate_pending_ = true;
  SetTimer(window_, kBrowserExitTimer, static_cast<UINT>(kBrowserExitLimit.count()), nullptr);
}

void WinPlatform::recreate() {
  recreate_pending_ = false;
  if (window_) KillTimer(window_, kBrowserExitTimer);
  drop_environment();
  if (auto s = create_web_view(); !s) fail(s.error());
}

}  // namespace tavrilon::win
