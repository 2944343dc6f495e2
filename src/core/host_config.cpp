/*
 * Checks the build's inputs, then copies them into the configuration the host reads; the first
 * failed check returns an error and no partly filled configuration.
 */
#include "core/host_config.hpp"

#include "core/updater/version.hpp"

namespace tavrilon {

Result<HostConfig> build_host_config(const BuildInputs& in) {
  // Exactly 32 x 32 x 4 = 4096 bytes.
  if (in.window_icon.size() != kWindowIconBytes)
    return Error{"the window icon must be 32 x 32 RGBA pixels"};
  AssetTable assets(in.assets);
  // With a development server set the table may lack the page, since content_origin then names
  // that server.
  if (in.dev_server_url.empty() && !assets.find("/index.html"))
    return Error{"the embedded interface has no /index.html"};
  // Releases are compared with this, so it must be one the updater can read.
  if (!updater::parse_version(in.version).ok())
    return Error{"the version `" + in.version + "` is not a semantic version"};

  HostConfig c;
  c.product_name = "Tavrilon";
  c.version = in.version;
  c.identifier = "com.tavrilon.app";

  WindowConfig main;
  main.label = "main";
  main.title = "云帆鹿 · Tavrilon";
  main.width = 1280;
  main.height = 800;
  main.min_width = 1024;
  main.min_height = 700;
  c.windows.push_back(std::move(main));

  c.dev_server_url = in.dev_server_url;
  // Copies the span, not the pixels, so their storage must outlive the configuration.
  c.window_icon = in.window_icon;
  // An empty endpoint leaves the list empty instead of adding a blank address.
  if (!in.update_endpoint.empty()) c.updater.endpoints.push_back(in.update_endpoint);
  c.updater.pubkey = in.update_pubkey;
  c.updater.ca_file = in.update_ca_file;
  c.assets = assets;
  c.automation = in.automation;
  return c;
}

std::string content_origin(const HostConfig& config) {
  return std::string(config.dev_server_url.empty() ? embedded_origin() : origin_of(config.dev_server_url));
}

}  // namespace tavrilon
