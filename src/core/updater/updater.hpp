#pragma once
// The update check, download and installer hand-off, and the "updater"
// command set that offers them to the page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bridge/command.hpp"
#include "core/host_config.hpp"
#include "core/updater/http.hpp"
#include "core/updater/installer.hpp"
#include "core/updater/manifest.hpp"
#include "core/updater/minisign.hpp"

namespace tavrilon {
class HostServices;
}

namespace tavrilon::updater {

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

Status check_settings(const UpdateSettings& settings);
Result<InstallMode> install_mode(const std::string& name);

// Normalises `endpoint` and fills in the template variables.
Result<std::string> expand_endpoint(const std::string& endpoint, const std::string& current_version,
                                    const std::string& target, const std::string& arch,
                                    const std::string& bundle_type);

// Where the installer hand-off starts from.
struct UpdateContext {
  UpdateSettings settings;
  std::string product_name;
  std::string current_version;
  BuildFacts facts;
  std::vector<std::string> process_args;  // without the program path
};

struct CheckOptions {
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

struct PendingUpdate final : Resource {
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
};

struct DownloadedBytes final : Resource {
  std::vector<std::uint8_t> bytes;
};

// Null when the release is no update.
Result<std::shared_ptr<PendingUpdate>> check_for_update(HttpClient& http, const UpdateContext& context,
                                                        const CheckOptions& options);

ojson update_summary(std::uint32_t rid, const PendingUpdate& update);

using EventSink = std::function<void(json)>;

// Downloads and verifies; events go to `events` and never fail the download.
Result<std::vector<std::uint8_t>> download_update(HttpClient& http, const PendingUpdate& update,
                                                  const Headers& extra_headers,
                                                  std::optional<std::uint64_t> timeout_ms,
                                                  const EventSink& events);

struct HandOff {
  std::string program;
  std::vector<std::string> argv;  // argv[0] is the program
};

// Writes the installer into a fresh folder under `temp_dir` and says how to
// start it.
Result<HandOff> prepare_install(const PendingUpdate& update, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& temp_dir);

// The updater set, with its settings read at initialisation.
CommandSet updater_command_set(HostServices& services, std::shared_ptr<HttpClient> http);

}  // namespace tavrilon::updater
