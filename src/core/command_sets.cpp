/*
 * Builds the host's command sets and its grant from the rows of kSets and kCommands. The public
 * builders fill a CommandContext with what their group needs and hand it to sets_of, which binds
 * the handlers to it. The init functions receive that same context, so they have to run before
 * handlers that read the settings they store.
 */
#include "core/command_sets.hpp"

#include "core/commands/command_table.hpp"

namespace tavrilon {
namespace {

using commands::kCommands;
using commands::kSets;
using commands::SetGroup;

// Checked at compile time, since sets_of would silently leave out a command whose set has no row.
constexpr bool every_command_has_its_set() {
  for (const auto& command : kCommands) {
    bool found = false;
    for (const auto& set : kSets) found = found || set.name == command.set;
    if (!found) return false;
  }
  return true;
}
static_assert(every_command_has_its_set(), "a command row names a set the table does not list");

// The sets of one group, with their table commands, sharing `context`.
std::vector<SetRegistration> sets_of(SetGroup group, std::shared_ptr<CommandContext> context) {
  std::vector<SetRegistration> sets;
  for (const auto& row : kSets) {
    if (row.group != group) continue;
    SetRegistration r{CommandSet(std::string(row.name)), {}};
    for (const auto& command : kCommands) {
      // A row without a handler stays out of the set, though granted_commands still grants its
      // name.
      if (command.set != row.name || !command.handler) continue;
      // The captured shared pointer keeps the context alive as long as a command of the group
      // exists.
      r.set.commands[std::string(command.command)] = [context, handler = command.handler](Invocation& call) {
        handler(call, *context);
      };
    }
    if (row.init)
      r.init = [context, init = row.init](const HostConfig& config) { return init(*context, config); };
    sets.push_back(std::move(r));
  }
  return sets;
}

}  // namespace

std::vector<SetRegistration> application_command_sets(HostServices& services) {
  return application_command_sets(services, std::make_shared<updater::CurlHttpClient>());
}

std::vector<SetRegistration> application_command_sets(HostServices& services,
                                                      std::shared_ptr<updater::HttpClient> http) {
  auto context = std::make_shared<CommandContext>();
  context->services = &services;
  context->http = std::move(http);
  return sets_of(SetGroup::application, std::move(context));
}

SetRegistration vault_command_set(std::shared_ptr<TokenVault> vault) {
  auto context = std::make_shared<CommandContext>();
  context->vault = std::move(vault);
  // front needs a row of the vault group in kSets; on an empty vector it would be undefined.
  return std::move(sets_of(SetGroup::vault, std::move(context)).front());
}

std::vector<SetRegistration> builtin_command_sets(const HostConfig& config) {
  auto context = std::make_shared<CommandContext>();
  context->config = &config;
  return sets_of(SetGroup::builtin, std::move(context));
}

Permissions granted_commands() {
  Permissions p;
  p.window = commands::kGrantedWindow;
  // Rows are granted whatever their group or handler, for example plugin:tray|new.
  for (const auto& row : kCommands)
    p.granted.insert("plugin:" + std::string(row.set) + "|" + std::string(row.command));
  return p;
}

}  // namespace tavrilon
