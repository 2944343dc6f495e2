// The vault set: `protect` and `unprotect`, each taking `text` and answering
// text. They run on the worker pool, since a keyring may block.
#include "core/commands/command_table.hpp"

namespace tavrilon::commands {
namespace {

void seal(Invocation& call, CommandContext& context, bool sealing) {
  auto text = string_arg(call, "text");
  if (!text) return call.respond.reject(text.error());
  call.pool.submit([vault = context.vault, sealing, text = *text, respond = call.respond] {
    auto out = sealing ? vault->protect(text) : vault->unprotect(text);
    if (out) respond.resolve(*out);
    else respond.reject(out.error());
  });
}

}  // namespace

void vault_protect(Invocation& call, CommandContext& context) { seal(call, context, true); }
void vault_unprotect(Invocation& call, CommandContext& context) { seal(call, context, false); }

}  // namespace tavrilon::commands
