#pragma once
// What the host's command handlers share. The set builders fill in what
// their sets need; the set initialisers add what the configuration says,
// before the first request.
#include <memory>

#include "core/commands/shell.hpp"
#include "core/host_config.hpp"
#include "core/host_services.hpp"
#include "core/save/last_folders.hpp"
#include "core/token_vault.hpp"
#include "core/updater/check.hpp"
#include "core/updater/http.hpp"

namespace tavrilon {

struct CommandContext {
  HostServices* services = nullptr;
  std::shared_ptr<updater::HttpClient> http;
  std::shared_ptr<TokenVault> vault;
  const HostConfig* config = nullptr;

  // Set by the initialisers.
  std::shared_ptr<const OpenPattern> open_pattern;
  updater::UpdateContext update;
  std::shared_ptr<save::LastFolders> last_folders;
};

}  // namespace tavrilon
