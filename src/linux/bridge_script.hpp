#pragma once
// The page side of the bridge, installed before any script of an interface
// page runs.
#include <string>

namespace tavrilon::gtk {

inline constexpr const char* kBridgeHandler = "tavrilonBridge";
inline constexpr const char* kDeliverFunction = "__HOST_DELIVER__";

// The script for pages of `origin`; it carries `key`, so it must only ever
// be installed for that origin.
std::string bridge_script(const std::string& origin, const std::string& key);

}  // namespace tavrilon::gtk
