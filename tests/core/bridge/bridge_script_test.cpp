/*
 * Checks the generated page script and the delivery statements by comparing their text, without
 * running any JavaScript.
 */
#include "core/bridge/bridge_script.hpp"

#include <gtest/gtest.h>

namespace tavrilon {
namespace {

TEST(BridgeScript, FillsEveryValueForEitherTransport) {
  for (const auto transport : {BridgeTransport::webkit, BridgeTransport::webview2}) {
    // The quote inside the key shows that values are written as escaped string literals;
    // unescaped, it would end the literal early.
    const std::string script = bridge_script("http://tavrilon.localhost", "k\"ey", transport);
    EXPECT_EQ(script.find("= @"), std::string::npos) << script;  // no value left unfilled
    EXPECT_NE(script.find("KEY = \"k\\\"ey\""), std::string::npos);
    EXPECT_NE(script.find("ORIGIN = \"http://tavrilon.localhost\""), std::string::npos);
    const bool webview2 = transport == BridgeTransport::webview2;
    EXPECT_NE(script.find(webview2 ? "WEBVIEW2 = true" : "WEBVIEW2 = false"), std::string::npos);
  }
}

TEST(BridgeScript, DeliveriesAreStatementsThatKeepEveryMemberOrdinary) {
  EXPECT_EQ(delivery_fragment(7, json{{"a", 1}}), "d(7,{\"a\":1});");
  EXPECT_EQ(delivery_fragment(8, json(nullptr)), "d(8,null);");
  // In a script literal "__proto__" would set the prototype; JSON.parse keeps it a member.
  EXPECT_EQ(delivery_fragment(9, json{{"__proto__", 1}}), "d(9,JSON.parse(\"{\\\"__proto__\\\":1}\"));");
  // The wrapper passes the page's delivery function in as `d`, the short name the fragments call,
  // so several fragments can share one script.
  EXPECT_EQ(delivery_script("d(1,2);"), "((d)=>{d(1,2);})(window.__HOST_DELIVER__);");
}

}  // namespace
}  // namespace tavrilon
