#include "core/host_app.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

namespace tavrilon {
namespace {

const std::vector<std::uint8_t> kIcon(kWindowIconBytes, 0xff);
const std::uint8_t kNotBrotli[] = {0};
const Asset kDocument[] = {{"/index.html", kNotBrotli, 1, 0}};

Result<HostConfig> test_config() {
  BuildInputs in;
  in.version = "0.1.6";
  in.assets = kDocument;
  in.window_icon = kIcon;
  in.update_endpoint = "https://releases.invalid/latest.json";
  return build_host_config(in);
}

struct FakePlatform : Platform {
  std::vector<std::string> calls;
  Status loop_result, event_loop_result, window_result;
  int status = 0;

  Status create_event_loop() override {
    calls.push_back("event-loop");
    return event_loop_result;
  }
  Status run_event_loop(const std::function<Status()>& ready) override {
    calls.push_back("run");
    if (auto s = ready(); !s) return s;
    return loop_result;
  }
  Status create_window(const WindowConfig& w, const HostConfig&) override {
    calls.push_back("window " + w.label);
    return window_result;
  }
  int exit_status() const override { return status; }
};

std::vector<CommandSet> recording_sets(std::vector<std::string>& log, std::string failing = "") {
  std::vector<CommandSet> sets;
  for (const auto& set : application_command_sets()) {
    sets.push_back({set.name, [&log, name = set.name, failing](const HostConfig&) -> Status {
                      log.push_back(name);
                      if (name == failing) return Error{name + " refused its settings"};
                      return {};
                    }});
  }
  return sets;
}

TEST(HostApp, StartsInOrderAndEndsWithThePlatformStatus) {
  FakePlatform platform;
  platform.status = 7;
  std::vector<std::string> initialized;
  std::size_t config_stack = 0;
  bool config_on_main_thread = true;
  const pthread_t main_thread = pthread_self();

  HostApp app(
      platform,
      [&] {
        config_on_main_thread = pthread_equal(pthread_self(), main_thread);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &config_stack);
        pthread_attr_destroy(&attr);
        return test_config();
      },
      recording_sets(initialized));
  EXPECT_EQ(app.run(), 7);

  EXPECT_FALSE(config_on_main_thread);
  EXPECT_GE(config_stack, kConfigStackSize);
  std::vector<std::string> names;
  for (const auto& set : app.command_sets()) names.push_back(set.name);
  EXPECT_EQ(names, (std::vector<std::string>{"clipboard-manager", "shell", "updater", "process",
                                             "path", "event", "window", "webview", "app",
                                             "resources", "image", "menu", "channel"}));
  EXPECT_EQ(initialized,
            (std::vector<std::string>{"clipboard-manager", "shell", "updater", "process"}));
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"event-loop", "run", "window main"}));
}

TEST(HostApp, EveryStartupFailureEndsWith101AndOneLine) {
  struct Case {
    std::string name;
    std::size_t stack;
    bool config_fails;
    Status event_loop, window, loop;
    std::string failing_set;
    std::string expected_line;
    std::vector<std::string> expected_calls;
  };
  const std::vector<Case> cases = {
      {"no config thread", std::size_t(1) << 62, false, {}, {}, {}, "",
       "unable to create thread with 8MiB stack\n", {}},
      {"config fails", kConfigStackSize, true, {}, {}, {}, "",
       "error while building the generated configuration: no table\n", {}},
      {"no event loop", kConfigStackSize, false, Error{"cannot open a display"}, {}, {}, "",
       "error while running the application: cannot open a display\n", {"event-loop"}},
      {"set init fails", kConfigStackSize, false, {}, {}, {}, "updater",
       "error while running the application: updater refused its settings\n", {"event-loop"}},
      {"no window", kConfigStackSize, false, {}, Error{"data folder unusable"}, {}, "",
       "error while running the application: data folder unusable\n",
       {"event-loop", "run", "window main"}},
      {"loop fails", kConfigStackSize, false, {}, {}, Error{"web view runtime missing"}, "",
       "error while running the application: web view runtime missing\n",
       {"event-loop", "run", "window main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.event_loop_result = c.event_loop;
    platform.window_result = c.window;
    platform.loop_result = c.loop;
    std::vector<std::string> initialized;
    HostApp app(
        platform,
        [&]() -> Result<HostConfig> {
          if (c.config_fails) return Error{"no table"};
          return test_config();
        },
        recording_sets(initialized, c.failing_set));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.run(c.stack), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected_line);
    EXPECT_EQ(platform.calls, c.expected_calls);
    if (!c.failing_set.empty()) {  // the first failure stops the rest
      EXPECT_EQ(initialized, (std::vector<std::string>{"clipboard-manager", "shell", "updater"}));
    }
  }
}

TEST(HostApp, MalformedSetNameStopsStartup) {
  FakePlatform platform;
  HostApp app(platform, test_config, {{"Shell Set", {}}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.run(), 101);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Shell Set"), std::string::npos);
  EXPECT_TRUE(platform.calls.empty());
}

TEST(HostConfig, HoldsTheBuildValues) {
  BuildInputs in;
  in.version = "0.1.6";
  in.assets = kDocument;
  in.window_icon = kIcon;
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
  EXPECT_FALSE(w.max_width || w.max_height || w.centered);
  EXPECT_TRUE(w.resizable && w.visible && w.focused && w.decorations && w.drops_to_document);
  EXPECT_EQ(c->updater.endpoints, std::vector<std::string>{"https://feed.invalid/latest.json"});
  EXPECT_EQ(c->updater.pubkey, "cHVia2V5");
  EXPECT_FALSE(c->content_security_policy);

  in.window_icon = std::span<const std::uint8_t>(kIcon).first(100);
  EXPECT_FALSE(build_host_config(in).ok());
  in.window_icon = kIcon;
  in.assets = {};
  EXPECT_FALSE(build_host_config(in).ok());
  in.dev_server_url = "http://127.0.0.1:5173";  // a development build embeds nothing
  EXPECT_TRUE(build_host_config(in).ok());

  // The version is a build setting; releases are compared with it.
  in.version = "0.1.7-beta.1";
  EXPECT_EQ(build_host_config(in)->version, "0.1.7-beta.1");
  for (const char* bad : {"", "0.1", "latest", "0.1.7 "}) {
    in.version = bad;
    auto failed = build_host_config(in);
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_NE(failed.error().find("is not a semantic version"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrilon
