// The little the window shell's own sets answer: closing a resource and the
// application's names.
#include "core/commands/command_table.hpp"

namespace tavrilon::commands {

void resources_close(Invocation& call, CommandContext&) {
  auto rid = u32_arg(call, "rid");
  if (!rid) return call.respond.reject(rid.error());
  if (auto s = call.resources.close(*rid, call.caller.window, call.caller.webview); !s)
    return call.respond.reject(s.error());
  call.respond.resolve(nullptr);
}

void app_version(Invocation& call, CommandContext& context) {
  call.respond.resolve(context.config->version);
}

void app_name(Invocation& call, CommandContext& context) {
  call.respond.resolve(context.config->product_name);
}

void app_identifier(Invocation& call, CommandContext& context) {
  call.respond.resolve(context.config->identifier);
}

}  // namespace tavrilon::commands
