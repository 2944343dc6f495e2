#pragma once
// What the host sends back to a page: answers to requests and channel
// messages. Every send may come from any thread; the platform hands it to
// the page on the main thread in the order it was sent.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrilon {

// Ordered: some answers (the update summary) are defined with their members in order.
using json = nlohmann::ordered_json;

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Calls the page function registered under `callback` in the web view
  // `webview` with `payload`. Thread-safe; order is kept per caller thread.
  virtual void deliver(const std::string& webview, std::uint32_t callback, json payload) = 0;
};

// The two callbacks of one request. Copies share state: the first answer
// wins and later ones are ignored.
class Responder {
 public:
  Responder() = default;
  Responder(PageSink& sink, std::string webview, std::uint32_t success, std::uint32_t failure);

  void resolve(json answer) const;
  void reject(const std::string& text) const;
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    PageSink* sink;
    std::string webview;
    std::uint32_t success, failure;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

// A stream of messages to one page function. Ends (with the end marker)
// when the last owner drops it.
class Channel {
 public:
  Channel(PageSink& sink, std::string webview, std::uint32_t callback);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void send(json message);
  std::uint32_t id() const { return callback_; }

 private:
  PageSink& sink_;
  std::string webview_;
  std::uint32_t callback_;
  std::mutex mutex_;  // one index per message, handed over in index order
  std::uint64_t next_ = 0;
};

}  // namespace tavrilon
