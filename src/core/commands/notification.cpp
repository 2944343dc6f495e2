// The notification set: a desktop notification whose click brings the user
// back to the window, and there to what it was about.
#include <cstddef>

#include "core/commands/command_table.hpp"

namespace tavrilon::commands {
namespace {

// Generous for a title and a few lines of text; a notification that needs
// more is a page gone wrong.
constexpr std::size_t kMaxTitleBytes = 512;
constexpr std::size_t kMaxBodyBytes = 2048;
constexpr std::size_t kMaxTagBytes = 128;

Error invalid(const Invocation& call, const std::string& key, const std::string& reason) {
  return Error{"invalid args `" + key + "` for command `" + call.command + "`: " + reason};
}

bool tag_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

Result<std::string> text_arg(const Invocation& call, const std::string& key, std::size_t max,
                             bool required) {
  std::string text;
  if (required) {
    auto value = string_arg(call, key);
    if (!value) return Error{value.error()};
    text = *value;
  } else {
    auto value = optional_string_arg(call, key);
    if (!value) return Error{value.error()};
    text = value->value_or("");
  }
  if (required && text.empty()) return invalid(call, key, "expected a text that is not empty");
  if (text.size() > max) return invalid(call, key, "expected at most " + std::to_string(max) + " bytes");
  return text;
}

}  // namespace

// `title`, optional `body` (lines), `tag` (letters, digits, "-", "_" and "."),
// optional `onAction`: a channel that gets one message when the user clicks
// the notification. Answers whether a notification service took it.
void notification_notify(Invocation& call, CommandContext& context) {
  DesktopNotification n;
  auto title = text_arg(call, "title", kMaxTitleBytes, true);
  if (!title) return call.respond.reject(title.error());
  auto body = text_arg(call, "body", kMaxBodyBytes, false);
  if (!body) return call.respond.reject(body.error());
  auto tag = text_arg(call, "tag", kMaxTagBytes, true);
  if (!tag) return call.respond.reject(tag.error());
  for (char c : *tag)
    if (!tag_character(c))
      return call.respond.reject(invalid(call, "tag", "expected only letters, digits, \"-\", \"_\" and \".\"").message);
  std::shared_ptr<Channel> channel;
  if (call.args.contains("onAction")) {
    auto given = channel_arg(call, "onAction");
    if (!given) return call.respond.reject(given.error());
    channel = *given;
  }
  n.title = std::move(*title);
  n.body = std::move(*body);
  n.tag = std::move(*tag);
  // The channel ends when the platform lets go of the click, used or not.
  std::function<void()> on_click;
  if (channel) on_click = [channel] { channel->send("clicked"); };
  context.services->notify(n, std::move(on_click),
                           [respond = call.respond](bool shown) { respond.resolve(shown); });
}

}  // namespace tavrilon::commands
