#pragma once
// Turns one raw request of a page into a command call, or into nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/command.hpp"
#include "core/bridge/permissions.hpp"

namespace tavrilon {

enum class Dispatched {
  dropped,   // unreadable or wrong key: nothing delivered
  refused,   // a failure text was delivered before any command ran
  ran,       // a command was handed the request
};

class Dispatcher {
 public:
  // `local_origin` is the origin of the interface pages; `key` the value
  // handed only to their bridge script.
  Dispatcher(const Permissions& permissions, const std::vector<CommandSet>& sets,
             std::string local_origin, std::string key, PageSink& sink,
             ResourceRegistry& resources, WorkerPool& pool);

  // Main thread only.
  Dispatched dispatch(std::string_view raw, const Caller& caller);

  const std::string& key() const { return key_; }
  bool is_local(const std::string& url) const;
  // Requests that could be neither read nor answered.
  std::uint64_t unreadable() const { return unreadable_; }

 private:
  const Permissions& permissions_;
  const std::vector<CommandSet>& sets_;
  std::string origin_;
  std::string key_;
  PageSink& sink_;
  ResourceRegistry& resources_;
  WorkerPool& pool_;
  std::uint64_t unreadable_ = 0;

  Dispatched unanswerable(const std::string& why);
};

}  // namespace tavrilon
