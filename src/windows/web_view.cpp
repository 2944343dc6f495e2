// The web view: its environment and controller, its settings, and what
// happens when its processes fail.
#include "windows/win_platform.hpp"

namespace tavrilon::win {

using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

HRESULT WinPlatform::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (!window_) return S_OK;  // closed meanwhile
  if (FAILED(result) || !environment) {
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) show_runtime_missing();
    fail("the web view environment could not be created (" + std::to_string(result) + ")");
    return S_OK;
  }
  environment_ = Com<ICoreWebView2Environment>::share(environment);
  const HRESULT hr = pass(ControllerDone::make([this](HRESULT r, ICoreWebView2Controller* c) {
                           return on_controller(r, c);
                         }),
                         [&](auto* handler) { return environment->CreateCoreWebView2Controller(window_, handler); });
  if (FAILED(hr)) fail("the web view could not be created (" + std::to_string(hr) + ")");
  return S_OK;
}

HRESULT WinPlatform::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (!window_) {
    if (controller) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || !controller) {
    fail("the web view could not be created (" + std::to_string(result) + ")");
    return S_OK;
  }
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(view_.put())) || !view_) {
    fail("the web view could not be created");
    return S_OK;
  }
  apply_settings();
  // Scripts and handlers first, then the document.
  install_bridge();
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
  view_->Navigate(start_url_.c_str());
  return S_OK;
}

void WinPlatform::apply_settings() {
  Com<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
  const bool development = !config_->dev_server_url.empty() || config_->automation;
  settings->put_IsScriptEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);  // the interface's message box
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultContextMenusEnabled(development);
  settings->put_AreDevToolsEnabled(development);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
}

void WinPlatform::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  // Only the loss of the page's own process (or of the whole browser)
  // takes the interface with it; helper processes come back by themselves.
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
    return;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The controller is gone with the browser: nothing can be reloaded.
    PostMessageW(window_, kOfferRestartMessage, 0, 0);
    return;
  }
  // A crash brings the interface back; the session is in web storage and
  // survives. A page that keeps crashing is not reloaded for ever.
  const auto now = std::chrono::steady_clock::now();
  while (!crash_reloads_.empty() && now - crash_reloads_.front() > kCrashWindow) crash_reloads_.pop_front();
  if (crash_reloads_.size() < kCrashReloads) {
    crash_reloads_.push_back(now);
    if (view_) view_->Navigate(start_url_.c_str());
  } else {
    // Not from inside the web view's own event.
    PostMessageW(window_, kOfferRestartMessage, 0, 0);
  }
}

}  // namespace tavrilon::win
