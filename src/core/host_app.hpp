#pragma once
// The start-up order of the host. The platform layer does the window-system
// work; everything decided here is the same on every platform.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/host_config.hpp"
#include "core/result.hpp"

namespace tavrilon {

inline constexpr int kStartupFailureStatus = 101;
inline constexpr std::size_t kConfigStackSize = 8u << 20;

struct CommandSet {
  std::string name;
  // Reads the set's own section of the configuration; a failure stops start-up.
  std::function<Status(const HostConfig&)> init;
};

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
};

using ConfigFactory = std::function<Result<HostConfig>()>;

// Runs `fn` on a new thread with the given stack and waits for it.
// False when the thread could not be created.
bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn);

// The application's own command sets, in the order they are registered.
std::vector<CommandSet> application_command_sets();

class HostApp {
 public:
  HostApp(Platform& platform, ConfigFactory build_config,
          std::vector<CommandSet> application_sets = application_command_sets());

  // Start, run and stop; returns the process exit status. Start-up failures
  // write one line to stderr and give 101.
  int run(std::size_t config_stack_size = kConfigStackSize);

  const std::vector<CommandSet>& command_sets() const { return sets_; }
  const HostConfig& config() const { return config_; }

 private:
  Status register_set(CommandSet set);
  int fail(const std::string& line);

  Platform& platform_;
  ConfigFactory build_config_;
  std::vector<CommandSet> application_sets_;
  std::vector<CommandSet> sets_;
  HostConfig config_;
};

}  // namespace tavrilon
