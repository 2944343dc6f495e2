#include "linux/entry.hpp"

#include <spawn.h>

#include <cstdio>
#include <cstring>

#include "build_settings.hpp"
#include "core/command_sets.hpp"
#include "core/embedded.hpp"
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
  pid_t pid;
  const int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) std::fprintf(stderr, "restart failed: %s\n", std::strerror(rc));
}

}  // namespace

int start_host(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  int status;
  bool restart;
  bool handed_off;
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
          [] {
            BuildInputs in;
            in.assets = embedded_assets();
            in.window_icon = embedded_window_icon();
            in.version = build::kVersion;
            in.service_base_url = build::kServiceBaseUrl;
            in.update_endpoint = build::kUpdateEndpoint;
            in.update_pubkey = build::kUpdatePubkey;
            in.update_ca_file = build::kUpdateCaFile;
            in.dev_server_url = build::kDevServerUrl;
            in.automation = build::kAutomation;
            return build_host_config(in);
          },
          std::move(sets));
      status = app.run();
    }
    restart = platform.restart_requested();
    handed_off = platform.handed_off();
  }
  // The update installer already runs and waits for this process to end; a
  // restart asked for meanwhile would start the old program again.
  if (handed_off) return 0;
  // Clean-up is done: the workers are stopped and the window is gone.
  if (restart) {
    start_again(args);
    return 0;
  }
  return status;
}

}  // namespace tavrilon
