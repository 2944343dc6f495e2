/*
 * Takes the program from startup to exit: it collects command sets, builds the configuration, runs
 * the set initializers, connects the dispatcher to the platform and runs the event loop. The order
 * matters, since built-in sets need the configuration and the dispatcher needs the sets, resources
 * and worker pool. When the loop ends, the pool gets a limited time to stop, and the outcome
 * decides whether the destructor frees the shared objects.
 */
#include "core/host_app.hpp"

#include <algorithm>
#include <cstdio>

#include "core/bridge/secure_random.hpp"
#include "core/os/os.hpp"
#include "core/updater/http.hpp"

namespace tavrilon {
namespace {

// Plain ASCII ranges keep the locale out of it: "shell" and "my-set2" pass, "Shell", "a b" and an
// empty name do not.
bool valid_set_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// Answers that have nowhere to go.
struct NullSink final : PageSink {
  void deliver(const std::string&, std::uint32_t, json) override {}
};

}  // namespace

std::string new_bridge_key() { return secure_random_hex(32); }

PageSink& Platform::page_sink() {
  // Static, so the reference the dispatcher receives does not dangle.
  static NullSink sink;
  return sink;
}

bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn) {
  return os::run_on_thread(stack_size, fn);
}

HostApp::HostApp(Platform& platform, ConfigFactory build_config,
                 std::vector<SetRegistration> application_sets)
    : platform_(platform),
      build_config_(std::move(build_config)),
      application_sets_(std::move(application_sets)) {}

// When the pool stopped in time, the members are destroyed normally. Otherwise they are
// deliberately leaked, because freeing them under a running task would be a use after free.
HostApp::~HostApp() {
  if (!abandoned_) return;
  // A task left running may still reach these.
  (void)dispatcher_.release();
  (void)pool_.release();
  (void)resources_.release();
}

// The name is checked before either list changes, so a refused set leaves no trace. An empty
// initializer is stored too and skipped in run.
Status HostApp::register_set(SetRegistration registration) {
  const std::string& name = registration.set.name;
  if (!valid_set_name(name)) return Error{"invalid command set name `" + name + "`"};
  sets_.push_back(std::move(registration.set));
  inits_.push_back(std::move(registration.init));
  return {};
}

// Returns the failure status so that callers can report and leave in one statement.
int HostApp::fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return kStartupFailureStatus;
}

int HostApp::run(std::size_t config_stack_size) {
  for (auto& set : application_sets_)
    if (auto s = register_set(std::move(set)); !s) return fail(s.error());

  // The configuration and its tables are large; build them on a thread with
  // a generous stack rather than the main thread's.
  Result<HostConfig> built = Error{"the configuration was not built"};
  // The lambda writes to a local by reference and the result is read right after, so run_on_thread
  // must not return before the function has finished.
  if (!run_on_thread(config_stack_size, [&] { built = build_config_(); }))
    return fail("unable to create thread with 8MiB stack");
  if (!built) return fail("error while building the generated configuration: " + built.error());
  config_ = std::move(built.value());

  const auto app_failed = [this](const std::string& why) {
    return fail("error while running the application: " + why);
  };
  if (auto s = platform_.create_event_loop(); !s) return app_failed(s.error());
  for (auto& set : builtin_command_sets(config_))
    if (auto s = register_set(std::move(set)); !s) return app_failed(s.error());
  // Runs in registration order, application sets first, and stops at the first error. No
  // dispatcher exists yet, so no command can meet a half-initialized set.
  for (const auto& init : inits_) {
    if (!init) continue;
    if (auto s = init(config_); !s) return app_failed(s.error());
  }

  // The bridge: fixed from here on.
  for (const auto& window : config_.windows) resources_->add_window(window.label, window.label);
  pool_ = std::make_unique<WorkerPool>();
  dispatcher_ = std::make_unique<Dispatcher>(permissions_, sets_, content_origin(config_),
                                             new_bridge_key(),
                                             platform_.page_sink(), *resources_, *pool_);
  platform_.attach_bridge(*dispatcher_);

  // Startup windows are created from inside the loop's callback, after the bridge is attached. A
  // window that fails comes back as an error through the callback's status.
  auto loop = platform_.run_event_loop([this]() -> Status {
    for (const auto& window : config_.windows) {
      if (!window.create_at_start) continue;
      if (auto s = platform_.create_window(window, config_); !s) return s;
    }
    return {};
  });
  // The window is gone: nothing may keep the process now. Transfers end
  // within about a second; whatever still runs after the grace is left.
  abandoned_ = !pool_->stop(kShutdownGrace, updater::cancel_transfers);
  // Checked only after the pool was told to stop, so a failed loop goes through the same shutdown
  // as a normal exit.
  if (!loop) return app_failed(loop.error());
  return platform_.exit_status();
}

}  // namespace tavrilon
