// The bridge between the page and the dispatcher: web messages in,
// deliveries out.
#include <iterator>
#include <memory>

#include "core/bridge/bridge_script.hpp"
#include "core/commands/shell.hpp"
#include "windows/win_platform.hpp"

namespace tavrilon::win {
namespace {

// Deliveries are batched into scripts of about this size.
constexpr std::size_t kScriptBatchBytes = 1u << 20;

using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;

}  // namespace

void WinPlatform::install_bridge(std::function<void()> ready) {
  if (!dispatcher_) return ready();
  EventRegistrationToken token;
  pass(MessageReceived::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
         // A page that sends is a page that answers.
         unresponsive_since_.reset();
         if (!dispatcher_) return S_OK;
         LPWSTR source = nullptr, text = nullptr;
         // The sender's own address, not the view's current one: a message
         // may come from a document that is just being left.
         if (FAILED(args->get_Source(&source))) return S_OK;
         Caller caller;
         caller.url = take_utf8(source);
         caller.window = "main";
         caller.webview = "main";
         if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;  // not text: not a request
         dispatcher_->dispatch(take_utf8(text), caller);
         return S_OK;
       }),
       [&](auto* handler) { return view_->add_WebMessageReceived(handler, &token); });

  // WebView2 runs these in every top-level document; the bridge script
  // checks the origin itself before it exposes the key.
  const std::wstring scripts[] = {
      wide(bridge_script(content_origin_, dispatcher_->key(), BridgeTransport::webview2)),
      wide(kLinkInterceptionScript)};
  // A failed addition counts as done: the interface then loads without that
  // script rather than not at all.
  auto left = std::make_shared<std::size_t>(std::size(scripts));
  const auto one_done = [left, ready] {
    if (--*left == 0) ready();
  };
  for (const auto& script : scripts) {
    const HRESULT hr = pass(ScriptAdded::make([one_done](HRESULT, LPCWSTR) {
                              one_done();
                              return S_OK;
                            }),
                            [&](auto* handler) {
                              return view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), handler);
                            });
    if (FAILED(hr)) one_done();  // no completion comes for a call that failed
  }
}

void WinPlatform::deliver(const std::string& webview, std::uint32_t callback, json payload) {
  if (webview != "main") return;
  std::string fragment = delivery_fragment(callback, payload);
  std::lock_guard lock(deliveries_mutex_);
  // Nobody is listening once the window is gone.
  if (!delivery_target_) return;
  deliveries_.push_back(std::move(fragment));
  if (!drain_posted_) drain_posted_ = PostMessageW(delivery_target_, kDrainMessage, 0, 0);
}

void WinPlatform::drain_deliveries() {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(deliveries_mutex_);
    batch.swap(deliveries_);
    drain_posted_ = false;
  }
  if (!view_ || !dispatcher_) return;
  // Answers are for the interface only: a page of another origin never
  // sees them, even one that defines the delivery function itself.
  LPWSTR raw = nullptr;
  if (FAILED(view_->get_Source(&raw)) || !dispatcher_->is_local(take_utf8(raw))) return;
  // One script per batch keeps the order; a large message simply makes a
  // larger script.
  std::string script;
  const auto flush = [&] {
    if (script.empty()) return;
    const std::wstring code = wide(delivery_script(script));
    view_->ExecuteScript(code.c_str(), nullptr);
    script.clear();
  };
  for (auto& fragment : batch) {
    if (!script.empty() && script.size() + fragment.size() > kScriptBatchBytes) flush();
    script += fragment;
  }
  flush();
}

}  // namespace tavrilon::win
