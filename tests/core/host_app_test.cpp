/*
 * Runs HostApp from construction to exit status against a FakePlatform, which logs the calls made
 * to it and can be told to fail at the event loop, the window or the loop. The tests pin the
 * start-up order: configuration on its own thread, event loop, command set initialisation, run,
 * then the window. Command sets are either recorders made by recording_sets or the application's
 * own over FakeServices. The during_loop hook lets a test send requests through the dispatcher
 * while run() is inside the loop. A start-up failure must give status 101 and say why on stderr.
 */
#include "core/host_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fakes.hpp"

namespace tavrilon {
namespace {

// The https scheme matters: the application's own updater set refuses other schemes at start-up,
// as the UpdaterSettings test at the end shows.
BuildInputs test_inputs() {
  BuildInputs in = test_build_inputs();
  in.update_endpoint = "https://releases.invalid/latest.json";
  return in;
}

// The application sets, each replaced by one that only records its
// initialisation (and refuses it when it is `failing`).
std::vector<SetRegistration> recording_sets(std::vector<std::string>& log, std::string failing = "") {
  // Needed only to list the application's sets. Their names are copied into the new registrations,
  // so these fakes may end with this function. The log is captured by reference and must outlive
  // the app.
  FakeServices services;
  std::vector<SetRegistration> sets;
  for (const auto& r : application_command_sets(services)) {
    sets.push_back({CommandSet(r.set.name), [&log, name = r.set.name, failing](const HostConfig&) -> Status {
                      // Logged before the failure check, so a set that refuses still appears in
                      // the log as its last entry.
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
  bool config_on_main_thread = true;
  bool config_had_its_stack = false;
  const auto main_thread = std::this_thread::get_id();

  HostApp app(
      platform,
      [&] {
        config_on_main_thread = std::this_thread::get_id() == main_thread;
        // More than a thread's default stack on any system (Windows gives
        // 1 MiB): without the large stack this crashes.
        volatile unsigned char stack_use[6u << 20];
        // Touching both ends proves that the whole array is usable, and volatile keeps the writes
        // from being optimised away. 1 + 2 == 3 shows that both values were really stored.
        stack_use[0] = 1;
        stack_use[sizeof stack_use - 1] = 2;
        config_had_its_stack = stack_use[0] + stack_use[sizeof stack_use - 1] == 3;
        return build_host_config(test_inputs());
      },
      recording_sets(initialized));
  // The platform's own status, 7 here, must come through run() unchanged.
  EXPECT_EQ(app.run(), 7);

  EXPECT_FALSE(config_on_main_thread);
  EXPECT_TRUE(config_had_its_stack);
  std::vector<std::string> names;
  for (const auto& set : app.command_sets()) names.push_back(set.name);
  // The first six names come from recording_sets. The other nine, from "path" on, are added by the
  // host and leave no trace in the log checked next.
  EXPECT_EQ(names, (std::vector<std::string>{"clipboard-manager", "shell", "updater", "process",
                                             "notification", "save", "path", "event", "window", "webview",
                                             "app", "resources", "image", "menu", "channel"}));
  EXPECT_EQ(initialized, (std::vector<std::string>{"clipboard-manager", "shell", "updater", "process",
                                                   "notification", "save"}));
  // The window is created after the loop is entered, not before it.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"event-loop", "run", "window main"}));
}

// One case per stage of start-up, in the order the stages happen. The later the failure, the more
// platform calls are expected before it, which shows that nothing past the failed stage was
// attempted.
TEST(HostApp, EveryStartupFailureEndsWith101AndOneLine) {
  struct Case {
    std::string name;
    std::size_t stack;
    bool config_fails;
    // An empty Status means success, so each case sets an Error only for the stage it wants to
    // break.
    Status event_loop, window, loop;
    std::string failing_set;
    std::string expected_line;
    std::vector<std::string> expected_calls;
  };
  // A stack of 2^62 bytes cannot be reserved, so the first case fails when the thread is created;
  // the shift needs a 64-bit size_t. Its expected message says 8MiB whatever size was asked for.
  // The failing set case expects "event-loop" without "run", which places set initialisation
  // between the two.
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
          // Failing here, on the configuration thread, must still reach the main thread as an
          // error, and with a different prefix from the later failures.
          if (c.config_fails) return Error{"no table"};
          return build_host_config(test_inputs());
        },
        recording_sets(initialized, c.failing_set));
    ::testing::internal::CaptureStderr();
    // Only this test passes a stack size; the others use run()'s default.
    EXPECT_EQ(app.run(c.stack), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected_line);
    EXPECT_EQ(platform.calls, c.expected_calls);
    // With "updater" failing, the log holds the two sets before it and the updater itself, but not
    // "process", "notification" or "save".
    if (!c.failing_set.empty()) {  // the first failure stops the rest
      EXPECT_EQ(initialized, (std::vector<std::string>{"clipboard-manager", "shell", "updater"}));
    }
  }
}

// Set names are checked before the platform is asked for anything, so not even "event-loop" is
// logged. The message must quote the bad name so that the culprit can be found.
TEST(HostApp, MalformedSetNameStopsStartup) {
  FakePlatform platform;
  HostApp app(platform, [] { return build_host_config(test_inputs()); }, {{CommandSet("Shell Set"), {}}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.run(), 101);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Shell Set"), std::string::npos);
  EXPECT_TRUE(platform.calls.empty());
}

// Sends real requests through the dispatcher that start-up made. Two complete runs are needed to
// show that the key is generated per run and not fixed in the build.
TEST(HostApp, StartUpWiresTheBridgeWithAFreshKeyAndTheCompiledGrant) {
  std::vector<std::string> keys;
  for (int run = 0; run < 2; ++run) {
    FakePlatform platform;
    FakeServices services;
    HostApp app(
        platform,
        [] { return build_host_config(test_build_inputs()); },
        application_command_sets(services));
    // Requests while the loop runs; the workers stop with it.
    std::vector<Delivery> got;
    platform.during_loop = [&](FakePlatform& p) {
      // The key is read from the live dispatcher for each request because it differs from run to
      // run. Each request also names the callbacks for success and failure, which tell the two
      // outcomes apart in the deliveries.
      const auto request = [&](const std::string& command, json args) {
        return json{{"command", command}, {"arguments", std::move(args)}, {"success", BridgeHost::kOk},
                    {"failure", BridgeHost::kFail}, {"key", p.dispatcher->key()}}
            .dump();
      };
      const Caller main{BridgeHost::kPage, "main", "main"};
      p.dispatcher->dispatch(request("plugin:resources|close", {{"rid", 1}}), main);
      p.dispatcher->dispatch(request("plugin:tray|new", {}), main);
      p.dispatcher->dispatch(request("plugin:app|version", {}), main);
      p.dispatcher->dispatch(request("plugin:shell|open", {{"path", "file:///x"}}), main);
      // Blocks inside the loop until all four answers are in; returning earlier would end the loop
      // with requests still under way.
      got = p.sink.wait(4);
    };
    ASSERT_EQ(app.run(), 0);
    ASSERT_NE(platform.dispatcher, nullptr);
    keys.push_back(platform.dispatcher->key());
    // Must stop the test on a mismatch, since the lines below index four deliveries, in the order
    // the requests were sent.
    ASSERT_EQ(got.size(), 4u);
    // This error comes from the command itself, so the request passed the key and permission
    // checks; the id was simply never handed out. The next answer differs: no set is called
    // "tray".
    EXPECT_EQ(got[0].payload, json("The resource id 1 is invalid."));
    EXPECT_EQ(got[1].payload, json("plugin tray not found"));
    EXPECT_EQ(got[2].payload, json("0.1.6"));
    EXPECT_EQ(got[3].callback, BridgeHost::kFail);  // the shell set was initialized with its pattern
    EXPECT_TRUE(got[3].payload.get<std::string>().starts_with("Scoped command argument"));
  }
  // Still readable after run() has returned, and collected once per run for the comparison below.
  EXPECT_EQ(keys[0].size(), 64u);
  EXPECT_NE(keys[0], keys[1]);
}

// A feed that never answers and ignores the shutdown, like a transfer stuck
// in the system: the host ends without waiting for it.
TEST(HostApp, EndsWithoutWaitingForWorkThatDoesNotGiveUp) {
  // The future keeps get() blocked until the test fulfils the promise, and the piece callback is
  // never used. The flag tells the loop hook that a worker is really inside the transfer; without
  // it the window could close before there was any work to abandon.
  struct StuckHttp final : updater::HttpClient {
    std::shared_future<void> released;
    std::atomic<bool> entered{false};
    updater::HttpOutcome get(const updater::HttpRequest&, const updater::PieceFn&) override {
      entered = true;
      released.wait();
      return {};
    }
  };
  auto release = std::make_shared<std::promise<void>>();
  auto http = std::make_shared<StuckHttp>();
  http->released = release->get_future().share();

  // The host runs on a second thread so that the test can put a time limit on it. The future
  // becomes ready only after the lambda's locals are destroyed, so the limit covers the HostApp
  // destructor as well as run().
  auto ended = std::async(std::launch::async, [http] {
    // Never freed, as in a process that ends here: the task left behind
    // still answers through them.
    auto& platform = *new FakePlatform;
    auto& services = *new FakeServices;
    // Holds http by value, since the hook is stored in a platform that outlives this lambda.
    platform.during_loop = [http](FakePlatform& p) {
      const json request = {{"command", "plugin:updater|check"}, {"arguments", json::object()},
                            {"success", BridgeHost::kOk}, {"failure", BridgeHost::kFail},
                            {"key", p.dispatcher->key()}};
      p.dispatcher->dispatch(request.dump(), {BridgeHost::kPage, "main", "main"});
      // The window closes once the transfer is under way.
      for (int i = 0; i < 1000 && !http->entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    HostApp app(platform, [] { return build_host_config(test_inputs()); },
                application_command_sets(services, http));
    const int status = app.run();
    return std::make_tuple(status, app.work_abandoned(), http->entered.load());
  });
  const bool ended_in_time = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Must come before the assertion. A failed ASSERT returns at once, and the destructor of a
  // std::async future waits for its thread, so a host that was still stuck would hang the whole
  // test program.
  release->set_value();
  ASSERT_TRUE(ended_in_time) << "the host waited for the stuck transfer";
  // Normal exit status, work reported as abandoned, and proof that the transfer had really
  // started.
  EXPECT_EQ(ended.get(), std::make_tuple(0, true, true));
  updater::allow_transfers();
}

// Plain http is refused even for a loopback address. The configuration itself builds; the refusal
// comes when the updater set is initialised, hence the "running the application" prefix and the
// event loop already being there.
TEST(UpdaterSettings, AnInsecureEndpointStopsStartupWith101) {
  for (const char* endpoint : {"http://127.0.0.1:8443/latest.json", "ftp://feed/latest.json"}) {
    FakePlatform platform;
    FakeServices services;
    HostApp app(
        platform,
        [endpoint] {
          BuildInputs in = test_build_inputs();
          in.update_endpoint = endpoint;
          return build_host_config(in);
        },
        application_command_sets(services, std::make_shared<FakeHttp>()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.run(), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error while running the application: The configured updater endpoint must use a secure "
              "protocol like `https`.\n");
    EXPECT_EQ(platform.calls, std::vector<std::string>{"event-loop"});  // the loop never ran
  }
}

}  // namespace
}  // namespace tavrilon
