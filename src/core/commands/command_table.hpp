#pragma once
// Every command the host offers the page, in one table. A row grants the
// name to the main window of the content origin and names its handler; a
// new command is its handler, one declaration and one row here, and its test.
#include <string_view>

#include "core/bridge/command.hpp"
#include "core/commands/context.hpp"

namespace tavrilon::commands {

using Handler = void (*)(Invocation& call, CommandContext& context);
// Reads the set's settings once the configuration is built; a failure stops
// start-up.
using SetInit = Status (*)(CommandContext& context, const HostConfig& config);

// The handlers, each in the file of its set (core/commands/).
void clipboard_read_text(Invocation&, CommandContext&);
void clipboard_write_text(Invocation&, CommandContext&);
Status shell_init(CommandContext&, const HostConfig&);
void shell_open(Invocation&, CommandContext&);
void process_exit(Invocation&, CommandContext&);
void process_restart(Invocation&, CommandContext&);
Status updater_init(CommandContext&, const HostConfig&);
void updater_check(Invocation&, CommandContext&);
void updater_download(Invocation&, CommandContext&);
void updater_download_and_install(Invocation&, CommandContext&);
void updater_install(Invocation&, CommandContext&);
void vault_protect(Invocation&, CommandContext&);
void vault_unprotect(Invocation&, CommandContext&);
void resources_close(Invocation&, CommandContext&);
void notification_notify(Invocation&, CommandContext&);
Status save_init(CommandContext&, const HostConfig&);
void save_save(Invocation&, CommandContext&);
void save_choose_folder(Invocation&, CommandContext&);
void save_save_into(Invocation&, CommandContext&);
void save_cancel(Invocation&, CommandContext&);
void save_reveal(Invocation&, CommandContext&);
void app_version(Invocation&, CommandContext&);
void app_name(Invocation&, CommandContext&);
void app_identifier(Invocation&, CommandContext&);

enum class SetGroup {
  application,   // the application's, registered first
  vault,         // registered by the platform, which owns the key store
  builtin,       // the window shell's, registered after the application's
  unregistered,  // granted names only: the page hears "plugin ... not found"
};

struct SetRow {
  std::string_view name;
  SetGroup group;
  SetInit init = nullptr;
};

// Sets in the order they are registered.
inline constexpr SetRow kSets[] = {
    {"clipboard-manager", SetGroup::application},
    {"shell", SetGroup::application, shell_init},
    {"updater", SetGroup::application, updater_init},
    {"process", SetGroup::application},
    {"notification", SetGroup::application},
    {"save", SetGroup::application, save_init},
    {"vault", SetGroup::vault},
    {"path", SetGroup::builtin},
    {"event", SetGroup::builtin},
    {"window", SetGroup::builtin},
    {"webview", SetGroup::builtin},
    {"app", SetGroup::builtin},
    {"resources", SetGroup::builtin},
    {"image", SetGroup::builtin},
    {"menu", SetGroup::builtin},
    {"channel", SetGroup::builtin},
    {"tray", SetGroup::unregistered},
};

struct CommandRow {
  std::string_view set;
  std::string_view command;
  Handler handler;  // null: granted, but answers "Command ... not found"
};

inline constexpr CommandRow kCommands[] = {
    {"clipboard-manager", "read_text", clipboard_read_text},
    {"clipboard-manager", "write_text", clipboard_write_text},
    {"shell", "open", shell_open},
    {"process", "exit", process_exit},
    {"process", "restart", process_restart},
    {"updater", "check", updater_check},
    {"updater", "download", updater_download},
    {"updater", "download_and_install", updater_download_and_install},
    {"updater", "install", updater_install},
    {"resources", "close", resources_close},
    // A desktop notification whose click raises the window.
    {"notification", "notify", notification_notify},
    // Finished works saved where the person chooses in the system's dialogs.
    {"save", "save", save_save},
    {"save", "choose_folder", save_choose_folder},
    {"save", "save_into", save_save_into},
    {"save", "cancel", save_cancel},
    {"save", "reveal", save_reveal},
    // The session token's protection for web storage.
    {"vault", "protect", vault_protect},
    {"vault", "unprotect", vault_unprotect},
    // Read-only commands of the window shell's own sets. Only the
    // application's are implemented.
    {"app", "version", app_version},
    {"app", "name", app_name},
    {"app", "identifier", app_identifier},
    {"window", "title", nullptr},
    {"window", "is_visible", nullptr},
    {"webview", "get_all_webviews", nullptr},
    {"path", "resolve_directory", nullptr},
    {"event", "listen", nullptr},
    {"event", "unlisten", nullptr},
    {"image", "size", nullptr},
    {"menu", "items", nullptr},
    {"tray", "new", nullptr},
    {"tray", "set_tooltip", nullptr},
};

// Only this window holds the grant.
inline constexpr std::string_view kGrantedWindow = "main";

}  // namespace tavrilon::commands
