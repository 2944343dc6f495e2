#pragma once
// The page side of the bridge, installed before any script of an interface
// page runs, and the scripts that hand deliveries to it.
#include <cstdint>
#include <string>

#include "core/bridge/page.hpp"

namespace tavrilon {

inline constexpr const char* kBridgeHandler = "tavrilonBridge";
inline constexpr const char* kDeliverFunction = "__HOST_DELIVER__";

// How the page posts its requests: WebKit's script message handler named
// kBridgeHandler, or WebView2's window.chrome.webview.
enum class BridgeTransport { webkit, webview2 };

// The script for pages of `origin`; it carries `key`, so it must only ever
// be installed for that origin (the script checks the origin itself too).
std::string bridge_script(const std::string& origin, const std::string& key,
                          BridgeTransport transport = BridgeTransport::webkit);

// One delivery as a statement of a delivery script: `d(callback, payload);`.
std::string delivery_fragment(std::uint32_t callback, const json& payload);
// Fragments run as one script: ((d)=>{...})(window.__HOST_DELIVER__);
std::string delivery_script(const std::string& fragments);

}  // namespace tavrilon
