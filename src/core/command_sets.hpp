#pragma once
// The host's command sets as start-up registers them, built from the command
// table (core/commands/command_table.hpp). The operating-system work behind
// them is the platform's (`HostServices`).
#include <functional>
#include <memory>
#include <vector>

#include "core/bridge/command.hpp"
#include "core/bridge/permissions.hpp"
#include "core/commands/shell.hpp"  // the link script the platform installs
#include "core/host_config.hpp"
#include "core/host_services.hpp"
#include "core/token_vault.hpp"
#include "core/updater/http.hpp"

namespace tavrilon {

// A set and what it reads from the configuration once that is built; a
// failure stops start-up.
struct SetRegistration {
  CommandSet set;
  std::function<Status(const HostConfig&)> init;
};

// The application sets in registration order: clipboard-manager, shell,
// updater, process, notification, save. The update feed is fetched with `http`.
std::vector<SetRegistration> application_command_sets(HostServices& services);
std::vector<SetRegistration> application_command_sets(HostServices& services,
                                                      std::shared_ptr<updater::HttpClient> http);

// The "vault" set, which protects the session token with `vault`.
SetRegistration vault_command_set(std::shared_ptr<TokenVault> vault);

// The window shell's built-in sets, registered after the application's; the
// app set answers from `config`, which must outlive them.
std::vector<SetRegistration> builtin_command_sets(const HostConfig& config);

// Every name in the table, for the main window.
Permissions granted_commands();

}  // namespace tavrilon
