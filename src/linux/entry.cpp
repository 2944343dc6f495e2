#include "linux/entry.hpp"

#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_settings.hpp"
#include "core/command_sets.hpp"
#include "core/host_app.hpp"
#include "core/token_vault.hpp"
#include "linux/gtk_platform.hpp"
#include "linux/secret_key_store.hpp"

extern char** environ;

namespace tavrilon {
namespace {

// A new instance of this executable with the same arguments. A failure is
// only reported; the caller ends with 0 either way.
void start_again(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Only the standard streams go along: libraries open descriptors without
  // close-on-exec, and the new instance must not hold the old one's pipes,
  // sockets or locks.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) std::fprintf(stderr, "restart failed: %s\n", std::strerror(rc));
}

// What follows the loop once it ended: a restart, or nothing more.
int finish(gtk::GtkPlatform& platform, const std::vector<std::string>& args, int status) {
  // The update installer already runs and waits for this process to end; a
  // restart asked for meanwhile would start the old program again.
  if (platform.handed_off()) return 0;
  if (platform.restart_requested()) {
    platform.release_instance();
    start_again(args);
    return 0;
  }
  return status;
}

}  // namespace

int start_host(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // WebKit opens a remote inspector on these whatever the program says;
  // only a build with automation may be inspected or driven from outside.
  if (!build::kAutomation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  int status;
  {
    gtk::GtkPlatform platform(args);
    auto sets = application_command_sets(platform);
    // The session token is kept protected for this OS user.
    sets.push_back(vault_command_set(std::make_shared<TokenVault>(
        std::make_shared<gtk::SecretKeyStore>([&platform] {
          return platform.data_dir() + "/session.key";
        }))));
    {
      HostApp app(
          platform,
          [] { return build_host_config(build::inputs()); },
          std::move(sets));
      status = app.run();
      if (app.work_abandoned()) {
        // A task still runs and may reach the platform: end here, with
        // nothing torn down under it.
        status = finish(platform, args, status);
        std::fflush(nullptr);
        std::_Exit(status);
      }
    }
    // Clean-up is done: the workers are stopped and the window is gone.
    status = finish(platform, args, status);
  }
  return status;
}

}  // namespace tavrilon
