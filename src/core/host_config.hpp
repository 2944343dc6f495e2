#pragma once
// The configuration fixed at build time. Built once at start, read-only after.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/assets.hpp"
#include "core/result.hpp"
#include "core/updater/settings.hpp"

namespace tavrilon {

// Sizes are logical pixels of the client area.
struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool centered = false;
  bool resizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focused = true, focusable = true;
  bool decorations = true;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false;
};

using updater::UpdateSettings;

inline constexpr std::size_t kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

// What the build hands to the configuration: the embedded files and the
// settings chosen when the host was compiled.
struct BuildInputs {
  std::span<const Asset> assets;
  std::span<const std::uint8_t> window_icon;  // RGBA, 32 x 32
  std::string version;  // semantic version
  std::string service_base_url;  // the interface is built with it; the host reads none
  std::string update_endpoint;
  std::string update_pubkey;
  std::string update_ca_file;
  std::string dev_server_url;  // empty: serve the embedded interface
  bool automation = false;
};

struct HostConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string dev_server_url;
  std::span<const std::uint8_t> window_icon;
  UpdateSettings updater;
  AssetTable assets;
  bool automation = false;
};

Result<HostConfig> build_host_config(const BuildInputs& inputs);

// The origin the interface pages run under: the embedded content origin, or
// the development server's when one is set.
std::string content_origin(const HostConfig& config);

}  // namespace tavrilon
