/*
 * Checks what build_host_config copies from the build inputs, which inputs it refuses, and how
 * content_origin picks between a development server and the embedded pages. The first test changes
 * one BuildInputs object step by step, so the order of its steps matters: each one starts from
 * what the previous one left.
 */
#include "core/host_config.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace tavrilon {
namespace {

TEST(HostConfig, HoldsTheBuildValues) {
  BuildInputs in = test_build_inputs();
  // Kept so that the whole icon can be put back after the cut one has been tried.
  const auto icon = in.window_icon;
  in.update_endpoint = "https://feed.invalid/latest.json";
  in.update_pubkey = "cHVia2V5";
  auto c = build_host_config(in);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->product_name, "Tavrilon");
  EXPECT_EQ(c->version, "0.1.6");
  EXPECT_EQ(c->identifier, "com.tavrilon.app");
  ASSERT_EQ(c->windows.size(), 1u);
  const auto& w = c->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "云帆鹿 \u00b7 Tavrilon");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1024, 700));
  EXPECT_FALSE(w.centered || w.fullscreen || w.maximized);
  EXPECT_TRUE(w.resizable && w.visible && w.focused && w.decorations);
  EXPECT_EQ(c->updater.endpoints, std::vector<std::string>{"https://feed.invalid/latest.json"});
  EXPECT_EQ(c->updater.pubkey, "cHVia2V5");

  // The first 100 bytes are not a complete icon, and building must fail instead of passing on a
  // broken one.
  in.window_icon = icon.first(100);
  EXPECT_FALSE(build_host_config(in).ok());
  in.window_icon = icon;
  // Stays empty from here on; the checks below succeed only because a development server is set.
  in.assets = {};
  EXPECT_FALSE(build_host_config(in).ok());
  in.dev_server_url = "http://127.0.0.1:5173";  // a development build embeds nothing
  EXPECT_TRUE(build_host_config(in).ok());

  // The version is a build setting; releases are compared with it.
  in.version = "0.1.7-beta.1";
  EXPECT_EQ(build_host_config(in)->version, "0.1.7-beta.1");
  // In turn: nothing, a missing patch number, a word, and a trailing space, which must not be
  // trimmed away.
  for (const char* bad : {"", "0.1", "latest", "0.1.7 "}) {
    in.version = bad;
    auto failed = build_host_config(in);
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_NE(failed.error().find("is not a semantic version"), std::string::npos);
  }
}

TEST(HostConfig, ContentOriginIsTheDevelopmentServersWhenOneIsSet) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", embedded_origin()},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
      {"http://localhost:5173/app/index.html?x=1", "http://localhost:5173"},
  };
  for (const auto& [server, origin] : cases) {
    HostConfig config;
    config.dev_server_url = std::string(server);
    EXPECT_EQ(content_origin(config), origin) << server;
  }
}

}  // namespace
}  // namespace tavrilon
