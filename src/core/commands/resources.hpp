#pragma once
// The resource tables as the command sets that keep host objects use them.
#include <memory>
#include <string>

#include "core/bridge/command.hpp"

namespace tavrilon::commands {

// Where a command keeps what it creates: the calling web view's table.
inline ResourceTable& webview_table(const Invocation& call) {
  ResourceTable* t = call.resources.webview(call.caller.webview);
  return t ? *t : call.resources.app();
}

// The object of type T under the id in `key`, looked up in the web view's,
// the window's and then the application's table.
template <class T>
Result<std::shared_ptr<T>> resource_arg(const Invocation& call, const std::string& key) {
  auto rid = u32_arg(call, key);
  if (!rid) return Error{rid.error()};
  for (ResourceTable* table : {call.resources.webview(call.caller.webview),
                               call.resources.window(call.caller.window), &call.resources.app()}) {
    if (!table) continue;
    auto object = table->get(*rid);
    if (!object) continue;
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) return Error{"The resource id " + std::to_string(*rid) + " is not of the expected type."};
    return typed;
  }
  return Error{"The resource id " + std::to_string(*rid) + " is invalid."};
}

}  // namespace tavrilon::commands
