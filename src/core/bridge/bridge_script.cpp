#include "core/bridge/bridge_script.hpp"

namespace tavrilon {
namespace {

// bridge.js, embedded by the build.
constexpr const char* kScript =
#include "bridge_js.inc"
    ;

void replace(std::string& text, const std::string& what, const std::string& with) {
  text.replace(text.find(what), what.size(), with);
}

}  // namespace

std::string bridge_script(const std::string& origin, const std::string& key, BridgeTransport transport) {
  std::string script = kScript;
  replace(script, "@KEY@", json(key).dump());
  replace(script, "@ORIGIN@", json(origin).dump());
  replace(script, "@HANDLER@", json(kBridgeHandler).dump());
  replace(script, "@DELIVER@", json(kDeliverFunction).dump());
  replace(script, "@WEBVIEW2@", transport == BridgeTransport::webview2 ? "true" : "false");
  return script;
}

std::string delivery_fragment(std::uint32_t callback, const json& payload) {
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  // JSON is a script expression except for one member name: in a script an
  // object's "__proto__" sets its prototype. Such payloads go through
  // JSON.parse, which keeps it an ordinary member.
  if (text.find("\"__proto__\"") != std::string::npos) text = "JSON.parse(" + json(text).dump() + ")";
  return "d(" + std::to_string(callback) + "," + text + ");";
}

std::string delivery_script(const std::string& fragments) {
  return "((d)=>{" + fragments + "})(window." + kDeliverFunction + ");";
}

}  // namespace tavrilon
