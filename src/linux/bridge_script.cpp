/*
 * Fills the placeholders of the embedded page script with the key, the origin and the two bridge
 * names.
 */
#include "linux/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tavrilon::gtk {
namespace {

// bridge.js, embedded by the build.
constexpr const char* kScript =
#include "bridge_js.inc"
    ;

void replace(std::string& text, const std::string& what, const std::string& with) {
  // Changes the first occurrence only, and throws std::out_of_range when there is none.
  text.replace(text.find(what), what.size(), with);
}

}  // namespace

std::string bridge_script(const std::string& origin, const std::string& key) {
  using nlohmann::json;
  std::string script = kScript;
  // dump() adds quotes and escapes, so each placeholder becomes a whole string literal.
  replace(script, "@KEY@", json(key).dump());
  replace(script, "@ORIGIN@", json(origin).dump());
  replace(script, "@HANDLER@", json(kBridgeHandler).dump());
  replace(script, "@DELIVER@", json(kDeliverFunction).dump());
  return script;
}

}  // namespace tavrilon::gtk
