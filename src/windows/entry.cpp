#include "windows/entry.hpp"

#include <cstdio>
#include <cstdlib>

#include "build_settings.hpp"
#include "core/command_sets.hpp"
#include "core/host_app.hpp"
#include "core/os/os.hpp"
#include "core/token_vault.hpp"

namespace tavrilon::win {
namespace {

// The key of the session token, sealed for this user with DPAPI, in the
// data folder the window finds.
class DataFolderKeyStore final : public VaultKeyStore {
 public:
  explicit DataFolderKeyStore(const WinPlatform& platform) : platform_(platform) {}
  Result<VaultKey> load_or_create() override {
    if (platform_.data_dir().empty()) return Error{"the data folder is not known yet"};
    return UserProtectedKeyStore(platform_.data_dir() + "\\session.key").load_or_create();
  }

 private:
  const WinPlatform& platform_;
};

// A new instance of this executable with the same arguments. A failure is
// only reported; the caller ends with 0 either way.
void start_again() {
  auto program = os::own_program();
  if (!program) return;
  if (auto child = os::start_process(*program, os::own_arguments()); !child)
    std::fprintf(stderr, "restart failed: %s\n", child.error().c_str());
}

// What follows the loop once it ended: a restart, or nothing more.
int finish(WinPlatform& platform, int status) {
  // The update installer already runs and waits for this process to end; a
  // restart asked for meanwhile would start the old program again.
  if (platform.handed_off()) return 0;
  if (platform.restart_requested()) {
    // A new web view on the data folder may fail while the old browser
    // process still ends: the new program starts once it has.
    if (!platform.wait_for_browser_exit())
      std::fprintf(stderr, "restart: the web view's browser process did not end in time\n");
    start_again();
    return 0;
  }
  return status;
}

}  // namespace

int start_host(WebViewRuntime runtime, const std::function<void(WinPlatform&)>& started) {
  int status;
  {
    WinPlatform platform(std::move(runtime));
    if (started) started(platform);
    auto sets = application_command_sets(platform);
    sets.push_back(vault_command_set(
        std::make_shared<TokenVault>(std::make_shared<DataFolderKeyStore>(platform))));
    {
      HostApp app(
          platform,
          [] { return build_host_config(build::inputs()); },
          std::move(sets));
      status = app.run();
      if (app.work_abandoned()) {
        // A task still runs and may reach the platform: end here, with
        // nothing torn down under it.
        status = finish(platform, status);
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(status));
      }
    }
    // Clean-up is done: the workers are stopped and the window is gone.
    status = finish(platform, status);
  }
  return status;
}

}  // namespace tavrilon::win
