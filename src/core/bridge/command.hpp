#pragma once
// A command set: named commands that the page reaches through the bridge.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/page.hpp"
#include "core/bridge/resource_table.hpp"
#include "core/bridge/worker_pool.hpp"
#include "core/result.hpp"

namespace tavrilon {

// Who sent a request.
struct Caller {
  std::string url;  // the page's address when the request arrived
  std::string window = "main";
  std::string webview = "main";
};

// Where a command's slow work runs: the worker pool, guarded, so a task that
// throws answers its request with the failure instead of ending the process.
class CommandWorker {
 public:
  CommandWorker(WorkerPool& pool, Responder respond) : pool_(pool), respond_(std::move(respond)) {}
  void submit(std::function<void()> task) const;
  // True once the host is closing: long work gives up.
  bool cancelled() const { return pool_.cancelled(); }

 private:
  WorkerPool& pool_;
  Responder respond_;
};

// One call of one command. The command answers through `respond`, at once or
// later from a worker.
struct Invocation {
  const std::string& command;  // the part after "|"
  const json& args;
  const Caller& caller;
  Responder respond;
  PageSink& sink;
  ResourceRegistry& resources;
  CommandWorker pool;
};

using Command = std::function<void(Invocation&)>;

// Commands under one name: the page calls "plugin:{name}|{command}".
struct CommandSet {
  CommandSet(std::string set_name, std::map<std::string, Command> set_commands = {})
      : name(std::move(set_name)), commands(std::move(set_commands)) {}

  std::string name;
  std::map<std::string, Command> commands;
};

// Argument readers: a missing or ill-typed member gives the page's text.
Result<std::string> string_arg(const Invocation& call, const std::string& key);
Result<std::optional<std::string>> optional_string_arg(const Invocation& call,
                                                       const std::string& key);
Result<std::uint32_t> u32_arg(const Invocation& call, const std::string& key);
Result<std::int32_t> i32_arg(const Invocation& call, const std::string& key);
// A "__CHANNEL__:{id}" member becomes a channel to that page function.
Result<std::shared_ptr<Channel>> channel_arg(const Invocation& call, const std::string& key);

}  // namespace tavrilon
