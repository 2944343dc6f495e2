/*
 * Runs the update check against scripted HTTP answers, with no network. Each test maps endpoint
 * addresses to answers, calls check_for_update with a context whose current version is 0.1.6, and
 * reads the result, the error text or the requests the fake recorded. A success holds either an
 * update or a null pointer, which means that nothing newer was found. Recorded requests pile up in
 * the fake, so tests clear them before they look at the first request of a later check.
 */
#include "core/updater/check.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace tavrilon::updater {
namespace {

TEST(UpdaterCheck, EndpointTemplatesExpand) {
  struct Case {
    const char* endpoint;
    const char* version;
    const char* expected;
  };
  // Values are escaped for the address, so the "+" of "1.0.0+build.5" becomes %2B. Placeholders
  // are also found when their braces arrive percent-encoded, as in the fourth case.
  const Case cases[] = {
      {"https://h/{{target}}/{{arch}}/{{current_version}}", "0.1.6", "https://h/windows/x86_64/0.1.6"},
      {"https://h/{{target}}/{{arch}}/{{current_version}}", "1.0.0+build.5",
       "https://h/windows/x86_64/1.0.0%2Bbuild.5"},
      {"https://h/u?v={{current_version}}&b={{bundle_type}}", "0.1.6", "https://h/u?v=0.1.6&b=nsis"},
      {"https://h/%7B%7Btarget%7D%7D/latest.json", "0.1.6", "https://h/windows/latest.json"},
      {"https://h/latest.json", "0.1.6", "https://h/latest.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(*expand_endpoint(c.endpoint, c.version, "windows", "x86_64", "nsis"), c.expected)
        << c.endpoint;
  EXPECT_FALSE(expand_endpoint("no scheme at all", "0.1.6", "windows", "x86_64", "nsis").ok());
}

// Version 0.1.7 is newer than the context's 0.1.6, so this manifest counts as an update. The
// "extra" field is there to show that unknown fields survive into the summary.
const char* kValid = R"({"version":"0.1.7","notes":"fixes","pub_date":"2026-12-01T10:00:00Z",
  "url":"https://h/app.run","signature":"c2ln","extra":{"keep":[1,2]}})";

UpdateContext context(std::vector<std::string> endpoints) {
  UpdateContext c;
  c.settings.endpoints = std::move(endpoints);
  c.settings.pubkey = "cHVi";
  c.product_name = "Tavrilon";
  c.current_version = "0.1.6";
  c.facts = {"windows", "x86_64", "nsis"};
  c.process_args = {"--profile", "a b"};
  return c;
}

TEST(UpdaterCheck, EndpointRules) {
  // Declared before the cases because one of them keeps a pointer into its error text.
  const Scripted refused{false, 0, "", "error sending request for url (https://a/): Connection refused"};
  struct Case {
    const char* name;
    std::vector<Scripted> answers;
    const char* error;  // empty: success
    bool update;
    // The number of requests made shows whether an answer ended the check or let it go on to the
    // next endpoint.
    std::size_t asked;
  };
  // A 204, a body that is not JSON and a broken transfer end the check at once. A refused
  // connection, an error status and a manifest with invalid fields let the next endpoint try. When
  // none succeeds, a connection or validation error is reported in preference to a later bad
  // status: "refused then 500" gives the refusal.
  const std::vector<Case> cases = {
      {"204 ends at once", {{true, 204, ""}, {true, 200, kValid}}, "", false, 1},
      {"404 only", {{true, 404, "nope"}}, "Could not fetch a valid release JSON from the remote", false, 1},
      {"refused then valid", {refused, {true, 200, kValid}}, "", true, 2},
      {"refused then 500", {refused, {true, 500, "oops"}}, refused.error->c_str(), false, 2},
      {"200 that is not JSON", {{true, 200, "<html>"}, {true, 200, kValid}}, "error decoding response body",
       false, 1},
      {"invalid then 404 keeps the validation error",
       {{true, 200, R"({"version":"0.1.7"})"}, {true, 404, ""}},
       "the `url` field was not set on the updater response", false, 2},
      {"invalid then valid", {{true, 200, R"({"version":"x"})"}, {true, 200, kValid}}, "", true, 2},
      {"body broke off", {{true, 200, "{\"ver", "transfer closed with bytes remaining"}}, 
       "transfer closed with bytes remaining", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp http;
    std::vector<std::string> endpoints;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Endpoints are numbered in the order of the answers, so e0 is asked before e1.
      endpoints.push_back("https://e" + std::to_string(i) + "/latest.json");
      http.answers[endpoints.back()] = c.answers[i];
    }
    auto got = check_for_update(http, context(endpoints), {});
    EXPECT_EQ(http.seen.size(), c.asked);
    // Tests the first character: an empty text means that success is expected.
    if (*c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got != nullptr, c.update);
    }
  }
  FakeHttp http;
  EXPECT_EQ(check_for_update(http, context({}), {}).error(), "Updater does not have any endpoints set.");
}

TEST(UpdaterCheck, FoundUpdateAndItsSummary) {
  FakeHttp http;
  http.answers["https://feed/latest.json"] = {true, 200, kValid};
  CheckOptions opt;
  opt.headers = {{"X-Channel", "beta"}};
  auto got = check_for_update(http, context({"https://feed/latest.json"}), opt);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(*got);
  const auto& req = http.seen.at(0);
  // The default Accept goes out with this request only. The update below keeps just the caller's
  // headers, since the download asks for another type.
  EXPECT_EQ(req.headers, (Headers{{"X-Channel", "beta"}, {"Accept", "application/json"}}));
  const auto& u = **got;
  EXPECT_EQ(u.download_url, "https://h/app.run");
  EXPECT_EQ(u.headers, (Headers{{"X-Channel", "beta"}}));
  EXPECT_EQ(u.process_args, (std::vector<std::string>{"--profile", "a b"}));
  EXPECT_EQ(u.mode, InstallMode::Passive);
  auto summary = update_summary(42, u);
  // The exact text fixes the order of the fields too, and rawJson repeats the manifest in full.
  EXPECT_EQ(summary.dump(),
            R"({"rid":42,"currentVersion":"0.1.6","version":"0.1.7","date":"2026-12-01T10:00:00Z",)"
            R"("body":"fixes","rawJson":{"version":"0.1.7","notes":"fixes","pub_date":"2026-12-01T10:00:00Z",)"
            R"("url":"https://h/app.run","signature":"c2ln","extra":{"keep":[1,2]}}})");

  // A given Accept replaces the default; bad header names and proxies stop the check.
  opt.headers = {{"accept", "text/plain"}};
  // Without this, at(0) would still be the request of the first check.
  http.seen.clear();
  ASSERT_TRUE(check_for_update(http, context({"https://feed/latest.json"}), opt).ok());
  EXPECT_EQ(http.seen.at(0).headers, (Headers{{"accept", "text/plain"}}));
  opt.headers = {{"bad name", "x"}};
  EXPECT_EQ(check_for_update(http, context({"https://feed/latest.json"}), opt).error(), "invalid HTTP header name");
  opt.headers = {{"X-A", "line\nbreak"}};
  EXPECT_EQ(check_for_update(http, context({"https://feed/latest.json"}), opt).error(), "failed to parse header value");
  opt.headers = {};
  opt.proxy = "::nonsense";
  EXPECT_FALSE(check_for_update(http, context({"https://feed/latest.json"}), opt).ok());
}

TEST(UpdaterCheck, AManifestPastOneMebibyteEndsTheCheck) {
  // A valid manifest padded to exactly 1 MiB is read; one byte more is not,
  // and a later endpoint is not asked.
  std::string fits = kValid;
  // The padding goes in before the closing brace. Its fixed part is 9 characters, 8 before the
  // blanks and 1 after, so size + 9 + (limit - size - 9) is exactly the limit.
  fits.insert(fits.size() - 1, ",\"pad\":\"" + std::string(kMaxManifestBytes - fits.size() - 9, ' ') + "\"");
  ASSERT_EQ(fits.size(), kMaxManifestBytes);
  FakeHttp http;
  http.answers["https://e0/latest.json"] = {true, 200, fits};
  auto got = check_for_update(http, context({"https://e0/latest.json"}), {});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got);
  // A blank after the closing brace is still valid JSON, so size is the only thing that can refuse
  // it.
  http.answers["https://e0/latest.json"] = {true, 200, fits + " "};
  http.answers["https://e1/latest.json"] = {true, 200, kValid};
  http.seen.clear();
  EXPECT_EQ(check_for_update(http, context({"https://e0/latest.json", "https://e1/latest.json"}), {}).error(),
            "The release manifest from https://e0/latest.json is larger than 1 MiB");
  EXPECT_EQ(http.seen.size(), 1u);
}

TEST(UpdaterCheck, TheUpdateCarriesTheDownloadLimits) {
  FakeHttp http;
  http.answers["https://feed/latest.json"] = {true, 200, kValid};
  auto ctx = context({"https://feed/latest.json"});
  ctx.settings.max_installer_bytes = 5000;
  ctx.settings.stall_ms = 250;
  auto got = check_for_update(http, ctx, {});
  ASSERT_TRUE(got.ok() && *got) << got.error();
  EXPECT_EQ((*got)->max_installer_bytes, 5000u);
  EXPECT_EQ((*got)->stall_ms, 250u);
  // The stall limit set for the download applies to the manifest request as well.
  EXPECT_EQ(http.seen.at(0).stall_ms, 250u);
}

TEST(UpdaterCheck, DowngradesAndMissingPlatformEvenWithoutUpdate) {
  FakeHttp http;
  // Version 0.1.5 is older than the current one, yet the missing platform is reported: the
  // platform is looked up before the versions are compared.
  http.answers["https://feed/latest.json"] = {true, 200,
      R"({"version":"0.1.5","platforms":{"darwin-x86_64":{"url":"https://h/m","signature":"s"}}})"};
  auto ctx = context({"https://feed/latest.json"});
  // The key with the bundle type is tried first, then the one without it.
  EXPECT_EQ(check_for_update(http, ctx, {}).error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in "
            "the response `platforms` object");
  http.answers["https://feed/latest.json"] = {true, 200,
      R"({"version":"0.1.5","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"}}})"};
  // The platform is found this time, through the second key, and the older version gives a null
  // pointer, not an error.
  EXPECT_EQ(*check_for_update(http, ctx, {}), nullptr);
  CheckOptions down;
  down.allow_downgrades = true;
  auto got = check_for_update(http, ctx, down);
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ((*got)->version, "0.1.5");
  // target replaces the system name in the URL and is the only key tried.
  CheckOptions target;
  target.target = "windows-x86_64";
  // The template below expands to this address, so the check finds an answer only if the target
  // stands in for the system name.
  http.answers["https://feed/windows-x86_64.json"] = http.answers["https://feed/latest.json"];
  ctx.settings.endpoints = {"https://feed/{{target}}.json"};
  // Still needed, because the copied manifest offers 0.1.5.
  target.allow_downgrades = true;
  got = check_for_update(http, ctx, target);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)->download_url, "https://h/w");
}

}  // namespace
}  // namespace tavrilon::updater
