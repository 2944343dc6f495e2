// Where the web view may go: the interface and nowhere else, in one window.
#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;

}  // namespace

bool WinPlatform::allowed_navigation(const std::string& uri) const {
  if (uri == "about:blank") return true;
  // The interface is what the bridge calls local: the content origin, or the
  // development server's.
  return dispatcher_ && dispatcher_->is_local(uri);
}

void WinPlatform::connect_navigation_policy() {
  EventRegistrationToken token;
  // Never leave the interface: links elsewhere, and files dropped outside a
  // drop zone (which the web view turns into a file:// navigation), go nowhere.
  pass(NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
         LPWSTR raw = nullptr;
         const bool known = SUCCEEDED(args->get_Uri(&raw));
         if (!known || !allowed_navigation(take_utf8(raw))) args->put_Cancel(TRUE);
         return S_OK;
       }),
       [&](auto* handler) { return view_->add_NavigationStarting(handler, &token); });
  // The host has exactly one window: requests for another get none. Links
  // open through plugin:shell|open.
  pass(NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
         args->put_Handled(TRUE);
         return S_OK;
       }),
       [&](auto* handler) { return view_->add_NewWindowRequested(handler, &token); });
}

}  // namespace tavrilon::win
