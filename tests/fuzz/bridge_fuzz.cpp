// Feeds arbitrary bytes to the dispatcher as one bridge request. Besides the
// sanitizers it checks the one rule that matters: a command runs only for
// the right key, the main window, a page of the interface's origin and a
// granted name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/dispatcher.hpp"
#include "core/command_sets.hpp"

namespace tavrilon {
namespace {

constexpr const char* kKey = "6b65792d666f722d7468652d66757a7a";

struct NullSink final : PageSink {
  void deliver(const std::string&, std::uint32_t, json) override {}
};

struct Services final : HostServices {
  std::mutex mutex;
  std::string clipboard;
  void read_clipboard(std::function<void(Result<std::string>)> done) override { done(clipboard); }
  Status write_clipboard(const std::string& text) override {
    clipboard = text;
    return {};
  }
  Status open_default(const std::string&) override { return {}; }
  Status open_with(const std::string&, const std::string&) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}
};

struct Host {
  NullSink sink;
  Services services;
  HostConfig config;
  std::vector<CommandSet> sets;
  ResourceRegistry resources;
  WorkerPool pool{1};
  std::unique_ptr<Dispatcher> dispatcher;
  std::string ran;

  Host() {
    config.permissions = default_permissions();
    sets = application_command_sets(services);
    for (const char* name :
         {"path", "event", "window", "webview", "app", "resources", "image", "menu", "channel"})
      sets.emplace_back(name);
    for (auto& set : sets) {
      if (set.name == "resources") set.commands["close"] = resources_close_command();
      if (set.init && !set.init(config)) std::abort();
      for (auto& [name, command] : set.commands)
        command = [this, full = "plugin:" + set.name + "|" + name, inner = command](Invocation& call) {
          ran = full;
          inner(call);
        };
    }
    resources.add_window("main", "main");
    dispatcher = std::make_unique<Dispatcher>(config.permissions, sets, "tavrilon://localhost",
                                              kKey, sink, resources, pool);
  }
};

}  // namespace
}  // namespace tavrilon

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrilon;
  static Host* host = new Host;
  if (size == 0) return 0;
  // The first byte picks the caller, the rest is the request.
  static const Caller callers[] = {
      {"tavrilon://localhost/", "main", "main"},
      {"tavrilon://localhost/index.html?x", "main", "main"},
      {"https://example.com/", "main", "main"},
      {"tavrilon://localhost.example/", "main", "main"},
      {"about:blank", "main", "main"},
      {"tavrilon://localhost/", "other", "other"},
  };
  const Caller& caller = callers[data[0] % (sizeof callers / sizeof callers[0])];
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);

  host->ran.clear();
  host->dispatcher->dispatch(raw, caller);
  if (host->ran.empty()) return 0;

  const json request = json::parse(raw, nullptr, false);
  const bool key_ok = request.is_object() && request.contains("key") &&
                      request["key"].is_string() && request["key"].get<std::string>() == kKey;
  const bool name_ok = request.is_object() && request.contains("command") &&
                       request["command"].is_string() &&
                       host->config.permissions.granted.contains(request["command"].get<std::string>()) &&
                       request["command"].get<std::string>().starts_with(host->ran);
  const bool caller_ok = caller.window == "main" && host->dispatcher->is_local(caller.url) &&
                         caller.url.starts_with("tavrilon://localhost/");
  if (!key_ok || !name_ok || !caller_ok) {
    std::fprintf(stderr, "command %s ran for a request it must refuse\n", host->ran.c_str());
    std::abort();
  }
  return 0;
}
