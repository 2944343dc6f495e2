#pragma once
// The one grant compiled into the host: which full command names the page of
// the content origin may call, and from which window. The command table
// says which names.
#include <set>
#include <string>

namespace tavrilon {

struct Permissions {
  std::string window;             // the only window that holds the grant
  std::set<std::string> granted;  // full names, "plugin:{set}|{command}"

  bool allows(const std::string& command, const std::string& window_label, bool local) const {
    return local && window_label == window && granted.contains(command);
  }
};

}  // namespace tavrilon
