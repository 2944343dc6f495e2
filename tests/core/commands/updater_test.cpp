/*
 * Drives the updater's commands the way the page would, with a scripted feed in place of the
 * network and a real worker pool. The first test follows one update through check, download and
 * install, where each step passes on resource ids the earlier ones put in the "main" webview's
 * table, so the steps can't be reordered. The second replaces the feed client with one that
 * throws. Answers come back through a RecordingSink, with callback 1 for success and 2 for
 * failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/command_sets.hpp"
#include "core/os/os.hpp"
#include "core/updater/leftovers.hpp"
#include "fakes.hpp"

namespace tavrilon {
namespace {

namespace fs = std::filesystem;

TEST(Signed, CommandsKeepTheUpdateInTheWebViewTable) {
  const Signer& keys = Signer::shared();
  // The test signer's trusted comment names no release version, which only
  // releases up to 0.1.6 may leave out.
  // An installer of the kind this build starts: a Linux script, or on
  // Windows an NSIS program.
  const bool windows = os::platform().windows_installers;
  const std::string file = windows ? "MZ installer" : "#!/bin/sh\nexit 0\n";
  auto http = std::make_shared<FakeHttp>();
  // The feed offers 0.1.6 while the config below says 0.1.5, so the check has an update to report.
  // The signature field holds the whole signature file in base64, made with key "a", whose public
  // half goes into the config. Changing `file` after this point would break the signature.
  const std::string manifest = R"({"version":"0.1.6","url":"https://feed/app.run","signature":")" +
                               Signer::base64(keys.sign("cmd.run", file, "a", false)) + "\"}";
  http->answers["https://feed/latest.json"] = {true, 200, manifest};
  http->answers["https://feed/app.run"] = {true, 200, file};
  FakeServices services;
  HostConfig config;
  config.product_name = "Tavrilon";
  config.version = "0.1.5";
  config.updater.pubkey = keys.public_key("a");
  // A plain http endpoint comes first to see init refuse it; the same registration is then
  // initialised again with https and used for the rest of the test.
  config.updater.endpoints = {"http://feed/latest.json"};
  auto sets = application_command_sets(services, http);
  const auto it = std::find_if(sets.begin(), sets.end(), [](const auto& r) { return r.set.name == "updater"; });
  ASSERT_NE(it, sets.end());
  SetRegistration& updater = *it;
  EXPECT_EQ(updater.init(config).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  config.updater.endpoints = {"https://feed/latest.json"};
  ASSERT_TRUE(updater.init(config).ok());

  RecordingSink sink;
  ResourceRegistry resources;
  resources.add_window("main", "main");
  WorkerPool pool(2);
  const Caller caller{BridgeHost::kPage, "main", "main"};
  // Runs one command and returns the callback that was answered together with its payload.
  // take_answer removes that answer, so every call can reuse callbacks 1 and 2, and it leaves
  // messages to channels such as 77 in the sink.
  const auto call = [&](const std::string& name, json args) {
    const Responder respond(sink, "main", 1, 2);
    Invocation inv{name, args, caller, respond, sink, resources, {pool, respond}};
    updater.set.commands.at(name)(inv);
    const Delivery d = sink.take_answer(1, 2);
    return std::make_pair(d.callback, d.payload);
  };

  auto [ok, summary] = call("check", json::object());
  ASSERT_EQ(ok, 1u) << summary.dump();
  EXPECT_EQ(summary["version"], "0.1.6");
  EXPECT_EQ(summary["date"], nullptr);
  const std::uint32_t rid = summary["rid"];
  EXPECT_TRUE(resources.webview("main")->get(rid));

  // The id exists but belongs to the update, not to downloaded bytes, so the failure is about its
  // type. The next call uses an id that nothing holds yet; it runs before the real download, which
  // adds a resource that might take that number.
  auto [bad, text] = call("install", {{"updateRid", rid}, {"bytesRid", rid}});
  EXPECT_EQ(bad, 2u);
  EXPECT_EQ(text, "The resource id " + std::to_string(rid) + " is not of the expected type.");
  auto [unknown, unknown_text] = call("download", {{"rid", rid + 1}, {"onEvent", "__CHANNEL__:78"}});
  EXPECT_EQ(unknown, 2u);
  EXPECT_EQ(unknown_text, "The resource id " + std::to_string(rid + 1) + " is invalid.");

  auto [got, bytes_rid] = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:77"}});
  ASSERT_EQ(got, 1u) << bytes_rid.dump();
  const fs::path temp = fs::temp_directory_path();
  // The temporary directory may already hold such folders from elsewhere, so the test compares the
  // list before and after the refused install instead of expecting none.
  const auto folders = updater::installer_folders(temp, "Tavrilon");
  services.refuse_hand_off = Error{"no launcher"};
  auto [refused, why] = call("install", {{"updateRid", rid}, {"bytesRid", bytes_rid}});
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(why, "no launcher");
  // The copy of the installer written for it goes with the failure.
  EXPECT_EQ(updater::installer_folders(temp, "Tavrilon"), folders);
  EXPECT_TRUE(resources.webview("main")->get(bytes_rid.get<std::uint32_t>()));  // kept for another try
  services.refuse_hand_off = {};
  {
    // No answer on success: the process ends after the hand-off.
    const json args = {{"updateRid", rid}, {"bytesRid", bytes_rid}};
    // `call` doesn't fit here: with no answer to take, it would block for ten seconds and return
    // callback 0. The hand-off itself is the signal to wait for.
    const Responder respond(sink, "main", 1, 2);
    Invocation inv{"install", args, caller, respond, sink, resources, {pool, respond}};
    updater.set.commands.at("install")(inv);
    EXPECT_TRUE(services.wait_hand_off());
  }
  // wait_hand_off can wake while the worker is still inside hand_off. The pause gives the command
  // time to finish its remaining work before the resource table is inspected.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(resources.webview("main")->get(bytes_rid.get<std::uint32_t>()));
  // Guards the index and the iterator arithmetic below. Entry 0 is the program and entry 1 the
  // first element of argv, so the installer's own arguments start at 2.
  ASSERT_GE(services.handed.size(), windows ? 3u : 7u);
  const fs::path installer = os::path_from_utf8(services.handed[0]);
  EXPECT_EQ(installer.filename(), windows ? "Tavrilon-0.1.6-installer.exe" : "Tavrilon-0.1.6-installer.run");
  const std::vector<std::string> passed(services.handed.begin() + 2, services.handed.end());
  // FakeServices::process_args supplies "--profile" and "a b". Windows gets everything as one
  // string, so the argument with a space needs quotes; on Linux each argument is an element of its
  // own and stays unquoted.
  if (windows) {
    EXPECT_EQ(passed, std::vector<std::string>{R"(/P /R /UPDATE /ARGS --profile "a b")"});
  } else {
    EXPECT_EQ(passed, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--profile", "a b"}));
  }
  // The fake hand-off starts nothing, so the folder with the written installer is removed here.
  fs::remove_all(installer.parent_path());
  EXPECT_TRUE(resources.webview("main")->get(rid));  // the record stays
}

// A throw on the worker (here from the feed client) is the request's
// failure; the pool and the process go on and serve the next request.
TEST(Updater, AThrowOnTheWorkerBecomesTheCommandsFailure) {
  struct ThrowingHttp final : updater::HttpClient {
    updater::HttpOutcome get(const updater::HttpRequest&, const updater::PieceFn&) override {
      throw std::runtime_error("the resolver broke");
    }
  };
  FakeServices services;
  HostConfig config;
  config.version = "0.1.6";
  config.updater.pubkey = Signer::shared().public_key("a");
  config.updater.endpoints = {"https://feed/latest.json"};
  auto sets = application_command_sets(services, std::make_shared<ThrowingHttp>());
  const auto it = std::find_if(sets.begin(), sets.end(), [](const auto& r) { return r.set.name == "updater"; });
  ASSERT_NE(it, sets.end());
  ASSERT_TRUE(it->init(config).ok());
  RecordingSink sink;
  ResourceRegistry resources;
  resources.add_window("main", "main");
  // With a single worker, the second round can only be answered if that same worker survived the
  // first throw.
  WorkerPool pool(1);
  const Caller caller{BridgeHost::kPage, "main", "main"};
  for (int round = 0; round < 2; ++round) {
    const json args = json::object();
    const Responder respond(sink, "main", 1, 2);
    Invocation inv{"check", args, caller, respond, sink, resources, {pool, respond}};
    it->set.commands.at("check")(inv);
    const Delivery d = sink.take_answer(1, 2);
    EXPECT_EQ(d.callback, 2u);
    EXPECT_EQ(d.payload, json("the command failed: the resolver broke"));
  }
}

}  // namespace
}  // namespace tavrilon
