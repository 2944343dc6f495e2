/*
 * Sends answers and numbered messages to page functions through a PageSink. Copies of a Responder
 * share one flag, so resolve and reject compete for a single answer; a Channel counts its messages
 * and closes the stream from its destructor.
 */
#include "core/bridge/page.hpp"

namespace tavrilon {

Responder::Responder(PageSink& sink, std::string webview, std::uint32_t success,
                     std::uint32_t failure)
    : state_(std::make_shared<State>()) {
  state_->sink = &sink;
  state_->webview = std::move(webview);
  state_->success = success;
  state_->failure = failure;
}

void Responder::resolve(json answer) const {
  // The exchange tests and claims in one step; a default-constructed Responder has no state and
  // sends nothing.
  if (!state_ || state_->done.exchange(true)) return;
  state_->sink->deliver(state_->webview, state_->success, std::move(answer));
}

void Responder::reject(const std::string& text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->sink->deliver(state_->webview, state_->failure, json(text));
}

Channel::Channel(PageSink& sink, std::string webview, std::uint32_t callback)
    : sink_(sink), webview_(std::move(webview)), callback_(callback) {}

Channel::~Channel() {
  std::lock_guard lock(mutex_);
  // After messages 0, 1 and 2 the end marker carries index 3, the number sent.
  sink_.deliver(webview_, callback_, json{{"end", true}, {"index", next_}});
}

void Channel::send(json message) {
  std::lock_guard lock(mutex_);
  sink_.deliver(webview_, callback_, json{{"message", std::move(message)}, {"index", next_++}});
}

}  // namespace tavrilon
