/*
 * Checks the updater's settings and reports how the running program was built. `check_settings`
 * refuses a configuration before use, and `build_facts` joins the platform's target name, the
 * compiled-in architecture and the package type read from the marker.
 */
#include "core/updater/settings.hpp"

#include <algorithm>
#include <cctype>

#include "core/os/os.hpp"

namespace tavrilon::updater {
namespace {

// Patched after compilation by the packaging step; volatile so the compiler
// keeps the bytes and reads them at run time.
__attribute__((used)) volatile const char kInstallMarker[28] = "TAVRILON_UPDATER_BUNDLE_UNK";

}  // namespace

Status check_settings(const UpdateSettings& settings) {
  for (const auto& endpoint : settings.endpoints) {
    // Without a colon `substr` returns the whole text, so a bare "https" would pass as a scheme;
    // the separate `npos` test below refuses it.
    std::string scheme = endpoint.substr(0, endpoint.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (endpoint.find(':') == std::string::npos || scheme != "https")
      return Error{"The configured updater endpoint must use a secure protocol like `https`."};
  }
  // Absent Windows settings leave no install mode to check.
  if (settings.windows)
    if (auto m = install_mode(settings.windows->install_mode); !m) return Error{m.error()};
  return {};
}

Result<InstallMode> install_mode(const std::string& name) {
  if (name == "basicUi") return InstallMode::BasicUi;
  if (name == "quiet") return InstallMode::Quiet;
  if (name == "passive") return InstallMode::Passive;
  return Error{"unknown variant `" + name + "`, expected one of `basicUi`, `quiet`, `passive`"};
}

std::string install_type_from_marker(std::string_view marker) {
  // The fixed part is 24 characters long, so the last three start at index 24. The unpatched "UNK"
  // matches no case and gives "unknown".
  if (marker.size() != 27) return "unknown";
  const auto tail = marker.substr(24);
  if (tail == "DEB") return "deb";
  if (tail == "RPM") return "rpm";
  if (tail == "APP") return "appimage";
  if (tail == "MSI") return "msi";
  if (tail == "NSS") return "nsis";
  return "unknown";
}

BuildFacts build_facts() {
  std::string marker;
  // Stops at the terminating zero, so the 28-byte array yields 27 characters.
  for (std::size_t i = 0; i < sizeof kInstallMarker && kInstallMarker[i]; ++i) marker += kInstallMarker[i];
  const std::string target(os::platform().target);
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#else
  const char* arch = "unknown";
#endif
  return {target, arch, install_type_from_marker(marker)};
}

}  // namespace tavrilon::updater
