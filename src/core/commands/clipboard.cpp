// The clipboard-manager set: plain text only.
#include "core/commands/command_table.hpp"

namespace tavrilon::commands {

void clipboard_read_text(Invocation& call, CommandContext& context) {
  // The callback holds its own copy of the Responder, so the answer can come after this handler
  // has returned and call is gone.
  context.services->read_clipboard([respond = call.respond](Result<std::string> text) {
    if (text) respond.resolve(*text);
    else respond.reject(text.error());
  });
}

void clipboard_write_text(Invocation& call, CommandContext& context) {
  auto text = string_arg(call, "text");
  if (!text) return call.respond.reject(text.error());
  // The label is only checked: a bad one rejects the command before the clipboard changes.
  if (auto label = optional_string_arg(call, "label"); !label) return call.respond.reject(label.error());
  if (auto s = context.services->write_clipboard(*text); !s) return call.respond.reject(s.error());
  call.respond.resolve(nullptr);
}

}  // namespace tavrilon::commands
