#pragma once
// An update that a check found: the release, where to fetch it, and what the
// download and the installer hand-off need to carry on from there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/updater/http.hpp"
#include "core/updater/installer.hpp"
#include "core/updater/manifest.hpp"
#include "core/updater/settings.hpp"

namespace tavrilon::updater {

struct PendingUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // printed again in RFC 3339 form
  std::optional<std::string> notes;
  ojson raw;
  std::string download_url;
  std::string signature;
  std::string target;
  Headers headers;
  std::optional<std::string> proxy;
  std::optional<std::uint64_t> timeout_ms;
  std::string product_name;
  std::vector<std::string> installer_args;
  std::vector<std::string> process_args;
  std::string pubkey;
  InstallMode mode = InstallMode::Passive;
  std::string ca_file;
  std::uint64_t max_installer_bytes = kMaxInstallerBytes;
  std::uint64_t stall_ms = kStallLimitMs;
};

}  // namespace tavrilon::updater
