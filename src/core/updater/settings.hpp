#pragma once
// What the updater works from: the settings fixed at build time and the
// facts of the running build.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/updater/http.hpp"
#include "core/updater/installer.hpp"

// The largest installer a download accepts, a build setting (1 GiB unless
// the build says otherwise): the whole file is held in memory until its
// signature is checked.
#ifndef TAVRILON_UPDATE_MAX_INSTALLER_BYTES
#define TAVRILON_UPDATE_MAX_INSTALLER_BYTES 1073741824
#endif

namespace tavrilon::updater {

inline constexpr std::uint64_t kMaxInstallerBytes = TAVRILON_UPDATE_MAX_INSTALLER_BYTES;

struct WindowsUpdateSettings {
  std::string install_mode = "passive";  // "basicUi", "quiet" or "passive"
  std::vector<std::string> installer_args;
};

struct UpdateSettings {
  std::vector<std::string> endpoints;  // tried in order; each must be https
  std::string pubkey;                  // base64 of the minisign public key file
  std::optional<WindowsUpdateSettings> windows;
  // Certificates the feed is checked against; empty means the system's
  // store. Only test builds set it.
  std::string ca_file;
  // Limits of every download; tests make them small.
  std::uint64_t max_installer_bytes = kMaxInstallerBytes;
  std::uint64_t stall_ms = kStallLimitMs;
};

Status check_settings(const UpdateSettings& settings);
Result<InstallMode> install_mode(const std::string& name);

// How the running program was built and packaged.
struct BuildFacts {
  std::string os;
  std::string arch;
  std::string install_type;
};

// The packaging step overwrites the last three letters of a 27-byte marker
// in the executable.
std::string install_type_from_marker(std::string_view marker);
BuildFacts build_facts();

}  // namespace tavrilon::updater
