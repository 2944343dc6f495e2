#include "linux/entry.hpp"

#include "build_settings.hpp"
#include "core/embedded.hpp"
#include "core/host_app.hpp"
#include "linux/gtk_platform.hpp"

namespace tavrilon {

int start_host(int argc, char** argv) {
  gtk::GtkPlatform platform(std::vector<std::string>(argv, argv + argc));
  HostApp app(platform, [] {
    BuildInputs in;
    in.assets = embedded_assets();
    in.window_icon = embedded_window_icon();
    in.service_base_url = build::kServiceBaseUrl;
    in.update_endpoint = build::kUpdateEndpoint;
    in.update_pubkey = build::kUpdatePubkey;
    in.dev_server_url = build::kDevServerUrl;
    in.automation = build::kAutomation;
    return build_host_config(in);
  });
  return app.run();
}

}  // namespace tavrilon
