// The process set: ending and restarting the program.
#include "core/commands/command_table.hpp"

namespace tavrilon::commands {

void process_exit(Invocation& call, CommandContext& context) {
  auto code = i32_arg(call, "code");
  if (!code) return call.respond.reject(code.error());
  call.respond.resolve(nullptr);
  context.services->request_exit(*code);
}

// Never answers: the page goes away with the process.
void process_restart(Invocation&, CommandContext& context) { context.services->request_restart(); }

}  // namespace tavrilon::commands
