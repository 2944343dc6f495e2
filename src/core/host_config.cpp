#include "core/host_config.hpp"

#include "core/updater/version.hpp"

namespace tavrilon {
namespace {

std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const auto slash = url.find('/', scheme_end + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

}  // namespace

std::string content_origin(const HostConfig& config) {
  return config.dev_server_url.empty() ? std::string(kContentOrigin)
                                       : origin_of(config.dev_server_url);
}

Result<HostConfig> build_host_config(const BuildInputs& in) {
  if (in.window_icon.size() != kWindowIconBytes)
    return Error{"the window icon must be 32 x 32 RGBA pixels"};
  AssetTable assets(in.assets);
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
  main.path = "index.html";
  main.title = "云帆鹿 · Tavrilon";
  main.width = 1280;
  main.height = 800;
  main.min_width = 1024;
  main.min_height = 700;
  c.windows.push_back(std::move(main));

  c.dev_server_url = in.dev_server_url;
  c.service_base_url = in.service_base_url;
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.window_icon = in.window_icon;
  if (!in.update_endpoint.empty()) c.updater.endpoints.push_back(in.update_endpoint);
  c.updater.pubkey = in.update_pubkey;
  c.updater.ca_file = in.update_ca_file;
  c.assets = assets;
  c.permissions = default_permissions();
  c.automation = in.automation;
  return c;
}

}  // namespace tavrilon
