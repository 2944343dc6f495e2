#pragma once
// The start-up order of the host. The platform layer does the window-system
// work; everything decided here is the same on every platform.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/dispatcher.hpp"
#include "core/command_sets.hpp"
#include "core/host_config.hpp"
#include "core/result.hpp"

namespace tavrilon {

inline constexpr int kStartupFailureStatus = 101;
inline constexpr std::size_t kConfigStackSize = 8u << 20;
// How long work still running when the loop ends may take to give up: the
// process must be gone within 2 s of its window.
inline constexpr std::chrono::milliseconds kShutdownGrace{1000};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Status create_event_loop() = 0;
  // Runs the loop until it ends. `ready` runs once the loop is up; when it
  // fails the loop ends and its error is returned.
  virtual Status run_event_loop(const std::function<Status()>& ready) = 0;
  virtual Status create_window(const WindowConfig& window, const HostConfig& config) = 0;
  // The status the process ends with once the loop is over.
  virtual int exit_status() const = 0;
  // Where answers and channel messages go; thread-safe.
  virtual PageSink& page_sink();
  // Hands the platform the dispatcher before the loop runs.
  virtual void attach_bridge(Dispatcher&) {}
};

using ConfigFactory = std::function<Result<HostConfig>()>;

// Runs `fn` on a new thread with the given stack and waits for it.
// False when the thread could not be created.
bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn);

// The key the bridge script of interface pages carries: 32 random bytes.
std::string new_bridge_key();

class HostApp {
 public:
  // `application_sets` are registered before the configuration is built,
  // the built-in ones after it.
  HostApp(Platform& platform, ConfigFactory build_config, std::vector<SetRegistration> application_sets);
  ~HostApp();
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  // Start, run and stop; returns the process exit status. Start-up failures
  // write one line to stderr and give 101.
  int run(std::size_t config_stack_size = kConfigStackSize);

  const std::vector<CommandSet>& command_sets() const { return sets_; }
  const HostConfig& config() const { return config_; }
  // Exists once start-up has initialized every set.
  Dispatcher* dispatcher() { return dispatcher_.get(); }
  // After run(): a worker task did not give up within the grace and still
  // runs. What it may touch is then never freed, and the caller must end the
  // process without tearing down the platform.
  bool work_abandoned() const { return abandoned_; }

 private:
  Status register_set(SetRegistration registration);
  int fail(const std::string& line);

  Platform& platform_;
  ConfigFactory build_config_;
  std::vector<SetRegistration> application_sets_;
  std::vector<CommandSet> sets_;
  std::vector<std::function<Status(const HostConfig&)>> inits_;  // one per set
  Permissions permissions_ = granted_commands();
  HostConfig config_;
  std::unique_ptr<ResourceRegistry> resources_ = std::make_unique<ResourceRegistry>();
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<Dispatcher> dispatcher_;
  bool abandoned_ = false;
};

}  // namespace tavrilon
