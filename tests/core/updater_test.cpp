/*
 * Takes the updater from comparing versions to the installer's command line, roughly in the order
 * of a real update: check endpoints, choose a release, download and verify it, write the
 * installer, hand it off. FakeHttp answers by URL from a script, while LoopbackServer sends canned
 * bytes over a socket to the real curl client. The Signed fixture makes two key pairs once in a
 * temporary folder and signs by running minisign. Sink collects answers for the page and Services
 * records the hand-off, so the commands can be run without a window. The minisign and python3
 * programs must be installed.
 */
#include "core/updater/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/command_sets.hpp"
#include "core/host_app.hpp"
#include "core/updater/archive.hpp"

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

// ---- versions, dates ------------------------------------------------------

TEST(UpdaterVersion, OrderCountsPreReleaseAndBuildMetadata) {
  struct Case {
    const char* release;
    bool update;  // against 0.1.6
  };
  const Case cases[] = {
      {"0.1.6", false},       {"0.1.7", true},   {"0.1.7-beta.1", true}, {"0.1.6-rc.1", false},
      {"0.1.6+2", true},      {"0.1.5", false},  {"1.0.0", true},        {"0.1.10", true},
      {"0.2.0-alpha", true},  {"0.0.99", false},
  };
  // The comparison below is strict, so the same version gives no update. 0.1.6-rc.1 also gives
  // none, as a pre-release ranks below its release.
  const auto running = *parse_version("0.1.6");
  for (const auto& c : cases) {
    auto v = parse_version(c.release);
    ASSERT_TRUE(v.ok()) << c.release << ": " << v.error();
    EXPECT_EQ(compare(*v, running) > 0, c.update) << c.release;
  }
  // Identifiers: numbers as numbers, before text; a prefix list first.
  const char* ascending[] = {"1.0.0-1",        "1.0.0-2",       "1.0.0-10",    "1.0.0-alpha",
                             "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0",
                             "1.0.0+1",        "1.0.0+2",       "1.0.0+10",    "1.0.0+a"};
  // Testing neighbours is enough for a list in order. It places text after numbers (10 before
  // alpha) and a build part above the plain release (1.0.0 before 1.0.0+1).
  for (std::size_t i = 1; i < std::size(ascending); ++i)
    EXPECT_TRUE(compare(*parse_version(ascending[i - 1]), *parse_version(ascending[i])) < 0)
        << ascending[i - 1] << " < " << ascending[i];
}

TEST(UpdaterVersion, RejectsMalformedVersions) {
  // Empty identifiers are refused wherever they stand: after a bare - or +, and between the dots
  // of a..b. Leading space and non-ASCII letters are refused as well.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "1.2.3-ä", "99999999999999999999.0.0", " 1.2.3"})
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  // Printing gives back the input in full, with the zeros of build.007 kept.
  EXPECT_EQ(parse_version("1.2.3-rc.1+build.007")->str(), "1.2.3-rc.1+build.007");
}

TEST(UpdaterDate, ParsesAndPrintsRfc3339) {
  const std::pair<const char*, const char*> good[] = {
      {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"},
      {"2026-12-01t10:00:00.250z", "2026-12-01T10:00:00.25Z"},
      {"2024-02-29T23:59:59+08:00", "2024-02-29T23:59:59+08:00"},
      {"2026-01-01T00:00:00-05:30", "2026-01-01T00:00:00-05:30"},
  };
  // The printed form is normalised but keeps the offset: +08:00 stays +08:00, while .250z becomes
  // .25Z.
  for (const auto& [in, out] : good) {
    auto t = parse_rfc3339(in);
    ASSERT_TRUE(t.ok()) << in << ": " << t.error();
    EXPECT_EQ(*format_rfc3339(*t), out);
  }
  // The list covers a missing part, a field out of range and trailing text. 2023-02-29 needs a
  // calendar check, since 29 is a valid day in other months.
  for (const char* bad : {"2026-12-01", "2026-12-01T10:00:00", "2026-13-01T10:00:00Z",
                          "2023-02-29T10:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T10:00:00Zx",
                          "December 1, 2026"})
    EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
}

// ---- manifest ------------------------------------------------------------

TEST(UpdaterManifest, ValidationMessages) {
  struct Case {
    const char* json;
    const char* error;  // empty: valid
  };
  const Case cases[] = {
      {R"({"version":"v1.2.3","url":"https://x/a","signature":"s"})", ""},
      {R"({"name":"vv2.0.0","url":"https://x/a","signature":"s"})", ""},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://x/a","signature":"s"})",
       "the fields `version` and `name` cannot both be set"},
      {R"({"url":"https://x/a","signature":"s"})", "missing field `version`"},
      {R"({"version":5,"url":"https://x/a","signature":"s"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version":"1.0","url":"https://x/a","signature":"s"})",
       "unexpected end of input while parsing patch version number"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/a","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: input is out of range or too short"},
      {R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"https://x/a","signature":"s"})", ""},
      // One incomplete entry spoils the rest.
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x/a","signature":"s"},
           "windows-x86_64":{"url":"https://x/b"}}})",
       "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})",
       "invalid URL `not a url`: Bad scheme"},
      {R"({"version":"1.0.0","platforms":{}})", ""},
      {R"([1,2])", "invalid type: sequence, expected struct RemoteRelease"},
  };
  // The JSON text is attached to the assertions because the rows have no names. An empty error
  // string selects the success branch.
  for (const auto& c : cases) {
    auto m = validate_manifest(ojson::parse(c.json));
    if (*c.error) {
      ASSERT_FALSE(m.ok()) << c.json;
      EXPECT_EQ(m.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(m.ok()) << c.json << ": " << m.error();
    }
  }
  // Validation strips the v from the stored version, so later comparisons and file names work with
  // plain digits.
  EXPECT_EQ(validate_manifest(ojson::parse(R"({"version":"v1.2.3","url":"https://x/a","signature":"s"})"))
                ->version.str(),
            "1.2.3");
  // A repeated member: the last one counts.
  auto m = validate_manifest(
      ojson::parse(R"({"version":"0.0.1","url":"https://x/a","signature":"s","version":"0.2.0"})"));
  // Had the first member won, the version would read 0.0.1.
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version.str(), "0.2.0");
}

TEST(UpdaterManifest, PlatformLookup) {
  // The suffixed key comes first so that an entry made for this installer type is preferred over
  // the general one.
  const auto keys = platform_keys("windows", "x86_64", "nsis");
  EXPECT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("linux", "x86_64", "unknown"), std::vector<std::string>{"linux-x86_64"});
  // Builds a manifest around the platforms object. A text that fails validation would be
  // dereferenced here without a check, so use valid entries.
  auto manifest = [](const char* platforms) {
    return *validate_manifest(
        ojson::parse(std::string(R"({"version":"1.0.0","platforms":)") + platforms + "}"));
  };
  // Both keys are present, with the general one first in the document. The long one is chosen
  // because the lookup walks keys in order.
  auto both = manifest(R"({"windows-x86_64":{"url":"https://x/short","signature":"s"},
                          "windows-x86_64-nsis":{"url":"https://x/long","signature":"s"}})");
  EXPECT_EQ(find_platform(both, std::nullopt, keys)->url, "https://x/long");
  auto short_only = manifest(R"({"windows-x86_64":{"url":"https://x/short","signature":"s"}})");
  EXPECT_EQ(find_platform(short_only, std::nullopt, keys)->url, "https://x/short");
  // None of the keys matches, and the error lists the tried keys in order, quoted like a JSON
  // array.
  auto other = manifest(R"({"darwin-aarch64":{"url":"https://x/mac","signature":"s"}})");
  EXPECT_EQ(find_platform(other, std::nullopt, keys).error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in "
            "the response `platforms` object");
  // With a target given, the keys are not used as a fallback: "linux" fails below even though both
  // has entries for the two keys.
  EXPECT_EQ(find_platform(other, std::string("darwin-aarch64"), keys)->url, "https://x/mac");
  EXPECT_EQ(find_platform(both, std::string("linux"), keys).error(),
            "the platform `linux` was not found in the response `platforms` object");
  // The text has to carry the known prefix as well as a known ending. SHORT_DEB lacks the prefix
  // and XYZ is no known ending, so both give "unknown".
  EXPECT_EQ(install_type_from_marker("TAVRILON_UPDATER_BUNDLE_NSS"), "nsis");
  EXPECT_EQ(install_type_from_marker("TAVRILON_UPDATER_BUNDLE_APP"), "appimage");
  EXPECT_EQ(install_type_from_marker("TAVRILON_UPDATER_BUNDLE_XYZ"), "unknown");
  EXPECT_EQ(install_type_from_marker("SHORT_DEB"), "unknown");
  // This expectation holds for a Linux build, unlike the other lookups here, which pass the system
  // name in.
  EXPECT_EQ(build_facts().os, "linux");
}

TEST(UpdaterSettings, EndpointsMustBeHttpsAndTemplatesExpand) {
  UpdateSettings s;
  // A single insecure endpoint makes the whole list fail, whatever its position.
  s.endpoints = {"https://feed.example/latest.json", "http://feed.example/latest.json"};
  EXPECT_EQ(check_settings(s).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  s.endpoints = {"HTTPS://feed.example/latest.json"};
  EXPECT_TRUE(check_settings(s).ok());
  // The endpoints are valid at this point, so the refusal is due to the mode name.
  s.windows = WindowsUpdateSettings{"silent", {}};
  EXPECT_FALSE(check_settings(s).ok());

  struct Case {
    const char* endpoint;
    const char* version;
    const char* expected;
  };
  // Values are percent-encoded as they are filled in, so the + of 1.0.0+build.5 becomes %2B and
  // can't be read as a space in a query. A placeholder whose braces are already encoded as %7B%7B
  // is recognised too, and a URL without placeholders passes unchanged.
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
  // The expanded text must still parse as a URL, so text with no scheme is an error.
  EXPECT_FALSE(expand_endpoint("no scheme at all", "0.1.6", "windows", "x86_64", "nsis").ok());
}

// ---- the endpoint loop, against a scripted client ------------------------

struct Scripted {
  // False stands for a request that got no response, in which case no body is delivered.
  bool answered = true;
  long status = 200;
  std::string body;
  // Can be set together with answered and a body, which stands for a transfer that broke off
  // midway.
  std::optional<std::string> error = std::nullopt;
};

// Answers requests from a table keyed by the full URL and keeps a copy of each request for later
// checks. A URL without an entry makes at() throw, so an unexpected or wrongly expanded address
// fails the test instead of getting some default answer.
class FakeHttp final : public HttpClient {
 public:
  std::map<std::string, Scripted> answers;
  std::vector<HttpRequest> seen;
  HttpOutcome get(const HttpRequest& req, const PieceFn& on_piece) override {
    // Recorded before the lookup, so the list shows what was asked even when at() throws.
    seen.push_back(req);
    const Scripted& s = answers.at(req.url);
    HttpOutcome out;
    out.answered = s.answered;
    out.head.status = s.status;
    out.error = s.error;
    // A body arrives as one piece and an empty body gives no call at all. The error set above is
    // returned either way.
    if (s.answered && !s.body.empty()) on_piece(out.head, s.body);
    return out;
  }
};

// The nested extra member is there to prove that rawJson carries the manifest through unchanged.
const char* kValid = R"({"version":"0.1.7","notes":"fixes","pub_date":"2026-12-01T10:00:00Z",
  "url":"https://h/app.run","signature":"c2ln","extra":{"keep":[1,2]}})";

// Builds the settings and facts shared by the check tests. The facts are fixed to Windows, so the
// keys tried are windows-x86_64-nsis and then windows-x86_64 on whatever system the tests run.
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
  // One row takes a pointer into this error text with c_str(), so the object must be declared
  // before the table and outlive it.
  const Scripted refused{false, 0, "", "error sending request for url (https://a/): Connection refused"};
  struct Case {
    const char* name;
    std::vector<Scripted> answers;
    const char* error;  // empty: success
    bool update;
    std::size_t asked;
  };
  // The asked column shows when the loop stops. A 204 ends it as a success without an update, and
  // a 200 that isn't JSON ends it with an error. A refused connection or a manifest that fails
  // validation moves on to the next endpoint. When none succeeds, the remembered error is
  // reported: a later 404 or 500 doesn't replace it.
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
    // Row answers become hosts e0, e1 and so on, in the order in which the loop is to ask them.
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      endpoints.push_back("https://e" + std::to_string(i) + "/latest.json");
      http.answers[endpoints.back()] = c.answers[i];
    }
    auto got = check_for_update(http, context(endpoints), {});
    // Checked before the outcome, since a loop that asks one endpoint too many could still return
    // the right result.
    EXPECT_EQ(http.seen.size(), c.asked);
    if (*c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      // Success carries a pointer, and null means that there is no newer release. That is why ok()
      // alone doesn't tell whether an update was found.
      EXPECT_EQ(*got != nullptr, c.update);
    }
  }
  // This client has no answers, so any request would throw. The error has to come before the first
  // one.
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
  // The check adds its own Accept after the caller's headers.
  EXPECT_EQ(req.headers, (Headers{{"X-Channel", "beta"}, {"Accept", "application/json"}}));
  const auto& u = **got;
  EXPECT_EQ(u.download_url, "https://h/app.run");
  // The update record keeps the caller's headers without the JSON Accept, since the download sends
  // a different one.
  EXPECT_EQ(u.headers, (Headers{{"X-Channel", "beta"}}));
  EXPECT_EQ(u.process_args, (std::vector<std::string>{"--profile", "a b"}));
  // The context sets no Windows options, so this is the default mode.
  EXPECT_EQ(u.mode, InstallMode::Passive);
  // The summary is compared as text, which fixes the order of members too. rawJson repeats the
  // manifest in its source order.
  auto summary = update_summary(42, u);
  EXPECT_EQ(summary.dump(),
            R"({"rid":42,"currentVersion":"0.1.6","version":"0.1.7","date":"2026-12-01T10:00:00Z",)"
            R"("body":"fixes","rawJson":{"version":"0.1.7","notes":"fixes","pub_date":"2026-12-01T10:00:00Z",)"
            R"("url":"https://h/app.run","signature":"c2ln","extra":{"keep":[1,2]}}})");

  // A given Accept replaces the default; bad header names and proxies stop the check.
  opt.headers = {{"accept", "text/plain"}};
  // Emptied so that at(0) below is the request of the next check.
  http.seen.clear();
  ASSERT_TRUE(check_for_update(http, context({"https://feed/latest.json"}), opt).ok());
  // Header names match without regard to case: the lower-case accept keeps the default from being
  // added next to it.
  EXPECT_EQ(http.seen.at(0).headers, (Headers{{"accept", "text/plain"}}));
  // A header name can't contain a space, and in the case after it a value can't contain a line
  // break, which would start a new header on the wire.
  opt.headers = {{"bad name", "x"}};
  EXPECT_EQ(check_for_update(http, context({"https://feed/latest.json"}), opt).error(), "invalid HTTP header name");
  opt.headers = {{"X-A", "line\nbreak"}};
  EXPECT_EQ(check_for_update(http, context({"https://feed/latest.json"}), opt).error(), "failed to parse header value");
  // The bad header has to go first, otherwise its error would hide the one from the proxy.
  opt.headers = {};
  opt.proxy = "::nonsense";
  EXPECT_FALSE(check_for_update(http, context({"https://feed/latest.json"}), opt).ok());
}

TEST(UpdaterCheck, DowngradesAndMissingPlatformEvenWithoutUpdate) {
  FakeHttp http;
  // 0.1.5 is older than the running 0.1.6, yet the missing platform is still reported. An older
  // release is no excuse for an unusable manifest.
  http.answers["https://feed/latest.json"] = {true, 200,
      R"({"version":"0.1.5","platforms":{"darwin-x86_64":{"url":"https://h/m","signature":"s"}}})"};
  auto ctx = context({"https://feed/latest.json"});
  EXPECT_EQ(check_for_update(http, ctx, {}).error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in "
            "the response `platforms` object");
  http.answers["https://feed/latest.json"] = {true, 200,
      R"({"version":"0.1.5","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"}}})"};
  // The platform is found now, so just the version decides, and the older release gives null.
  EXPECT_EQ(*check_for_update(http, ctx, {}), nullptr);
  CheckOptions down;
  // With downgrades allowed, the same answer from the server turns into an update to 0.1.5.
  down.allow_downgrades = true;
  auto got = check_for_update(http, ctx, down);
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ((*got)->version, "0.1.5");
  // target replaces the system name in the URL and is the only key tried.
  CheckOptions target;
  target.target = "windows-x86_64";
  http.answers["https://feed/windows-x86_64.json"] = http.answers["https://feed/latest.json"];
  ctx.settings.endpoints = {"https://feed/{{target}}.json"};
  target.allow_downgrades = true;
  got = check_for_update(http, ctx, target);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)->download_url, "https://h/w");
}

// ---- a loopback HTTP server for the real client ----------------------------

class LoopbackServer {
 public:
  // Each connection gets the next canned answer, written in `pieces` with
  // a short pause between, so the client sees them as separate reads.
  explicit LoopbackServer(std::vector<std::vector<std::string>> answers) : answers_(std::move(answers)) {
    // The address is zeroed, so its port is 0 and the system picks a free one at bind. getsockname
    // then reads the number back for url().
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns, even if accept has not been reached.
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Connections are served one after another. The order in which a test makes its requests
    // therefore decides which answer each one gets.
    thread_ = std::thread([this] {
      for (const auto& pieces : answers_) {
        const int c = accept(fd_, nullptr, nullptr);
        // This is the way out when the destructor shuts the listening socket while answers are
        // still left.
        if (c < 0) return;
        char buf[4096];
        std::string req;
        // Reads up to the blank line that ends the headers. That is the whole request for a GET,
        // which has no body here.
        while (req.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<std::size_t>(n));
        }
        // Stored before the answer goes out, so a client that has received its answer finds its
        // request in the list.
        requests.push_back(req);
        for (const auto& p : pieces) {
          if (write(c, p.data(), p.size()) < 0) break;
          // The pause also runs after the last piece, so the connection stays open briefly once
          // everything is written.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // Closing marks the end of the body for an answer that has no Content-Length.
        close(c);
      }
    });
  }
  ~LoopbackServer() {
    // The shutdown wakes a thread blocked in accept. Joining without it would wait forever if a
    // test made fewer requests than there are answers.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> requests;

 private:
  std::vector<std::vector<std::string>> answers_;
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

// ---- minisign, with keys and signatures from Debian's minisign tool --------

class Signed : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so its tests share the keys a and b and the folder. The flag -W
  // makes keys without a password, which keeps minisign from prompting. An ASSERT is possible here
  // because the function returns void.
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tavrilon-updater-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* who : {"a", "b"}) {
      const std::string cmd = "cd " + dir_ + " && minisign -G -W -p " + who + ".pub -s " + who +
                              ".key > /dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // A missing file gives an empty string and no error, so a failed signing shows up through the
  // check in sign().
  static std::string read(const std::string& name) {
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Encodes three bytes at a time as four letters of six bits, padding the tail with =. The bytes
  // FF FE form the 24-bit value FFFE00, whose groups are 63, 63 and 56, giving "//4=".
  static std::string b64(const std::string& raw) {
    static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for strings shorter than two
    // bytes.
    for (; i + 2 < raw.size(); i += 3) {
      // The casts matter for bytes from 0x80 up: a signed char would extend its sign into the
      // higher bits and spoil the letters before it.
      const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8) |
                         static_cast<unsigned char>(raw[i + 2]);
      for (int k = 18; k >= 0; k -= 6) out += kTable[(v >> k) & 63];
    }
    // One byte left gives two letters and "==", two bytes give three letters and "=".
    if (i < raw.size()) {
      unsigned v = static_cast<unsigned char>(raw[i]) << 16;
      if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
      out += kTable[(v >> 18) & 63];
      out += kTable[(v >> 12) & 63];
      out += i + 1 < raw.size() ? kTable[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }
  // Signs `content` with key `who`; legacy gives the "Ed" form.
  static std::string sign(const std::string& name, const std::string& content, const char* who,
                          bool legacy) {
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before minisign reads it.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    // The name and key go into the shell unquoted, so they must be plain words. The -t text
    // becomes the signed comment that a later test alters, and reading from /dev/null keeps the
    // tool from waiting for input.
    const std::string cmd = "cd " + dir_ + " && minisign -S " + (legacy ? "-l " : "") + "-s " + who +
                            ".key -m " + name + " -t 'release 0.1.7' > /dev/null 2>&1 < /dev/null";
    // EXPECT is used because ASSERT can't return from a function that has a result.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read(name + ".minisig");
  }
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

  static std::string dir_;
};
std::string Signed::dir_;

TEST_F(Signed, BothFormsVerifyAndEveryFailureHasItsText) {
  const std::string file = "#!/bin/sh\necho installer\n";
  // The updater takes the whole key file in base64, its comment line included, not just the key
  // line.
  const std::string pub = b64(read("a.pub"));
  const std::string hashed = sign("app.run", file, "a", false);
  const std::string legacy = sign("legacy.run", file, "a", true);
  // Makes sure that minisign really produced one signature of each form. The line break ties the
  // match to the start of the signature line.
  ASSERT_NE(hashed.find("\nRU"), std::string::npos);  // "ED"
  ASSERT_NE(legacy.find("\nRW"), std::string::npos);  // "Ed"
  EXPECT_TRUE(verify_minisign(bytes(file), pub, b64(hashed)).ok());
  EXPECT_TRUE(verify_minisign(bytes(file), pub, b64(legacy)).ok());

  std::string crlf;
  // Only the line ends change. The check must drop each added \r, or the signed comment would no
  // longer match its signature.
  for (char c : hashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_minisign(bytes(file), pub, b64(crlf)).ok());

  std::string comment = hashed;
  // The data and its signature stay untouched, so it takes the second signature, the one over the
  // comment, to notice this edit.
  comment.replace(comment.find("release 0.1.7"), 13, "release 0.1.8");
  std::string no_trusted = hashed;
  // Steps past the newline and overwrites the 17 characters of the prefix, so the line is there
  // but not recognised.
  no_trusted.replace(no_trusted.find("\ntrusted comment: ") + 1, 17, "trusted kommen: ");
  std::string algo = *decode_base64(b64(legacy));
  {  // turn "Ed" into "Ex" inside the signature line
    auto line_start = algo.find('\n') + 1;
    auto line_end = algo.find('\n', line_start);
    auto raw = *decode_base64(algo.substr(line_start, line_end - line_start));
    // The first byte and the rest of the signature line are unchanged, so the rejection rests on
    // the algorithm id.
    raw[1] = 'x';
    algo.replace(line_start, line_end - line_start, b64(raw));
  }
  struct Case {
    const char* name;
    std::string data, pubkey, signature;
    const char* error;
  };
  // The rows change one of the three inputs and keep the others good. The bytes FF FE are valid
  // base64 content but not UTF-8 text, and the message quotes them in their encoded form, "//4=".
  const std::vector<Case> cases = {
      {"changed file", file + " ", pub, b64(hashed), "The signature verification failed"},
      {"changed file, legacy", file + " ", pub, b64(legacy), "The signature verification failed"},
      {"changed trusted comment", file, pub, b64(comment), "The signature verification failed"},
      {"other key", file, b64(read("b.pub")), b64(hashed),
       "The signature was created with a different key than the one provided"},
      {"no trusted comment line", file, pub, b64(no_trusted), "Invalid encoding in minisign data"},
      {"two lines only", file, pub, b64(hashed.substr(0, hashed.find("trusted"))),
       "Invalid encoding in minisign data"},
      {"unknown algorithm", file, pub, b64(algo),
       "This signature algorithm is not supported by this implementation"},
      {"signature not base64", file, pub, "%%%%", "Invalid symbol"},
      {"signature not text", file, pub, b64("\xff\xfe"), "The signature //4= could not be decoded"},
      {"empty file", "", pub, b64(hashed), "The signature verification failed"},
  };
  for (const auto& c : cases) {
    auto s = verify_minisign(bytes(c.data), c.pubkey, c.signature);
    ASSERT_FALSE(s.ok()) << c.name;
    // The failing cases have a fixed beginning to compare, and the name tells which row broke.
    EXPECT_TRUE(s.error().starts_with(c.error)) << c.name << ": " << s.error();
  }
}

TEST_F(Signed, DownloadEventsVerifyAndFailureTexts) {
  // 17 bytes of script and 3000 of padding make 3017, enough to send the body in several pieces.
  const std::string file = "#!/bin/sh\nexit 0\n" + std::string(3000, '#');
  PendingUpdate u;
  u.version = "0.1.7";
  u.product_name = "Tavrilon";
  u.pubkey = b64(read("a.pub"));
  u.signature = b64(sign("dl.run", file, "a", false));
  u.headers = {{"X-Kept", "1"}, {"X-Replaced", "old"}};

  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  // Served strictly in this order, one answer for each download below up to the 599, so adding or
  // moving a call shifts all later ones. The first announces 3017 bytes and sends 1000, 1000 and
  // 1017.
  LoopbackServer server({
      {head + "Content-Length: " + std::to_string(file.size()) + "\r\n\r\n" + file.substr(0, 1000),
       file.substr(1000, 1000), file.substr(2000)},
      {head + "\r\n" + file.substr(0, 1500), file.substr(1500)},  // no Content-Length
      {head + "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope"},
      {"HTTP/1.1 599 Whatever\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  });
  u.download_url = server.url("/dl.run");
  CurlHttpClient http;
  std::vector<json> events;
  const auto record = [&](json e) { events.push_back(std::move(e)); };

  // The lower-case header replaces X-Replaced from the record, while X-Kept is sent as stored.
  auto got = download_update(http, u, {{"x-replaced", "new"}}, 5000, record);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::string(got->begin(), got->end()), file);
  // Started, at least one Progress and Finished. How many Progress events come in between depends
  // on how the socket reads fall, so just their sum is checked.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", file.size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::size_t total = 0;
  // Leaves out the first and last event, which were checked above. The chunk lengths must add up
  // to the full 3017 bytes.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, file.size());
  const auto& req = server.requests.at(0);
  EXPECT_NE(req.find("X-Kept: 1\r\n"), std::string::npos);
  EXPECT_NE(req.find("x-replaced: new\r\n"), std::string::npos);
  // Searched in the whole request, so the old value may not appear in a second header either.
  EXPECT_EQ(req.find("old"), std::string::npos);
  EXPECT_NE(req.find("Accept: application/octet-stream\r\n"), std::string::npos);
  EXPECT_NE(req.find(std::string("User-Agent: ") + kUserAgent + "\r\n"), std::string::npos);

  events.clear();
  ASSERT_TRUE(download_update(http, u, {}, std::nullopt, record).ok());
  // Without a Content-Length the event still has the member, but with null, and the download ends
  // when the connection closes.
  EXPECT_EQ(events.front()["data"]["contentLength"], nullptr);

  events.clear();
  // An empty body gives no Started, as no piece arrives, but it does give Finished. The signature
  // is then checked against zero bytes and fails.
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(), "The signature verification failed");
  EXPECT_EQ(events, std::vector<json>{json({{"event", "Finished"}})});

  events.clear();
  // A bad status stops the download before any event, so the page doesn't see a start that has no
  // end.
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(),
            "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(events.empty());
  // The text for the status comes from the code and not from the server's own words: "Whatever"
  // isn't repeated.
  EXPECT_EQ(download_update(http, u, {}, std::nullopt, record).error(),
            "`Download request failed with status: 599 <unknown status code>`");
  // Nobody listening: the client's message.
  u.download_url = "http://127.0.0.1:1/x";
  EXPECT_TRUE(download_update(http, u, {}, std::nullopt, record).error().starts_with("error sending request"));
}

// Stands in for the page: worker threads deliver into it and the test thread waits on it, so the
// list is guarded by the mutex. Command answers and channel events land in the same list and are
// told apart by their callback number.
struct Sink final : PageSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, json>> got;
  void deliver(const std::string&, std::uint32_t callback, json payload) override {
    std::lock_guard lock(mutex);
    got.emplace_back(callback, std::move(payload));
    changed.notify_all();
  }
  // The answer sent to callback 1 (success) or 2 (failure).
  std::pair<std::uint32_t, json> answer() {
    std::unique_lock lock(mutex);
    // The condition is tested under the lock before waiting, so an answer that came early is not
    // missed. Channel events have higher numbers and don't end the wait.
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(got.begin(), got.end(), [](auto& g) { return g.first <= 2; });
    });
    for (auto it = got.begin(); it != got.end(); ++it)
      if (it->first <= 2) {
        // Copied before erase, which makes the iterator invalid. Removing the answer keeps the
        // next call from picking up an old one, while channel events stay in the list.
        auto a = *it;
        got.erase(it);
        return a;
      }
    // Reached after ten seconds without an answer. Callback 0 is neither success nor failure, so
    // the checks on the number fail.
    return {0, nullptr};
  }
};

// Host services that do nothing except for the hand-off, which is recorded in place of starting a
// program. Setting refuse makes the hand-off fail with that error.
struct Services final : HostServices {
  std::vector<std::string> handed;
  Status refuse;
  // Never calls back, so a test that waits for clipboard text would get none.
  void read_clipboard(std::function<void(Result<std::string>)>) override {}
  Status write_clipboard(const std::string&) override { return {}; }
  Status open_default(const std::string&) override { return {}; }
  Status open_with(const std::string&, const std::string&) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}
  std::vector<std::string> process_args() const override { return {"--profile", "a b"}; }
  std::mutex mutex;
  std::condition_variable changed;
  Status hand_off(const std::string& program, const std::vector<std::string>& argv) override {
    // A Status converts to false when it holds an error, so this line returns just in the refusing
    // case. The default value lets the hand-off through.
    if (!refuse) return refuse;
    std::lock_guard lock(mutex);
    handed = argv;
    // The program goes in front, so handed[0] is the program, handed[1] is argv[0] and the real
    // arguments begin at index 2.
    handed.insert(handed.begin(), program);
    changed.notify_all();
    return {};
  }
};

TEST_F(Signed, CommandsKeepTheUpdateInTheWebViewTable) {
  const std::string file = "#!/bin/sh\nexit 0\n";
  // Shared, because the command set keeps its client while the test goes on adding answers to it.
  auto http = std::make_shared<FakeHttp>();
  const std::string manifest =
      R"({"version":"0.1.7","url":"https://feed/app.run","signature":")" + b64(sign("cmd.run", file, "a", false)) + "\"}";
  http->answers["https://feed/latest.json"] = {true, 200, manifest};
  http->answers["https://feed/app.run"] = {true, 200, file};
  Services services;
  HostConfig config;
  config.product_name = "Tavrilon";
  config.version = "0.1.6";
  config.updater.pubkey = b64(read("a.pub"));
  config.updater.endpoints = {"http://feed/latest.json"};
  CommandSet set = updater_command_set(services, http);
  // The endpoint check belongs to init, before any command runs. The same set can be initialised
  // again once the settings are corrected.
  EXPECT_EQ(set.init(config).error(), "The configured updater endpoint must use a secure protocol like `https`.");
  config.updater.endpoints = {"https://feed/latest.json"};
  ASSERT_TRUE(set.init(config).ok());

  Sink sink;
  ResourceRegistry resources;
  // Resources belong to a web view, so the window has to be registered before a command can store
  // anything for it.
  resources.add_window("main", "main");
  WorkerPool pool(2);
  const Caller caller{"tavrilon://localhost/", "main", "main"};
  // Runs one command and waits for its answer. The invocation is a local that stays alive until
  // the answer has come back, and callbacks 1 and 2 stand for success and failure.
  const auto call = [&](const std::string& name, json args) {
    Invocation inv{name, args, caller, Responder(sink, "main", 1, 2), sink, resources, pool};
    set.commands.at(name)(inv);
    return sink.answer();
  };

  auto [ok, summary] = call("check", json::object());
  ASSERT_EQ(ok, 1u) << summary.dump();
  EXPECT_EQ(summary["version"], "0.1.7");
  // The manifest has no pub_date, and the summary then gives null instead of leaving the member
  // out.
  EXPECT_EQ(summary["date"], nullptr);
  const std::uint32_t rid = summary["rid"];
  EXPECT_TRUE(resources.webview("main")->get(rid));

  // The id exists but names the update record, not downloaded bytes, so this is an error of type
  // and not of a missing entry.
  auto [bad, text] = call("install", {{"updateRid", rid}, {"bytesRid", rid}});
  EXPECT_EQ(bad, 2u);
  EXPECT_EQ(text, "The resource id " + std::to_string(rid) + " is not of the expected type.");
  // Tried before the real download, which stores its bytes under a new id that could be this very
  // number.
  auto [unknown, unknown_text] = call("download", {{"rid", rid + 1}, {"onEvent", "__CHANNEL__:78"}});
  EXPECT_EQ(unknown, 2u);
  EXPECT_EQ(unknown_text, "The resource id " + std::to_string(rid + 1) + " is invalid.");

  // Channel 77 is above 2, so the progress events can't be taken for the command's answer.
  auto [got, bytes_rid] = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:77"}});
  ASSERT_EQ(got, 1u) << bytes_rid.dump();
  // The hand-off fails after the installer has been prepared, and its error text reaches the page
  // unchanged.
  services.refuse = Error{"no launcher"};
  auto [refused, why] = call("install", {{"updateRid", rid}, {"bytesRid", bytes_rid}});
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(why, "no launcher");
  EXPECT_TRUE(resources.webview("main")->get(bytes_rid.get<std::uint32_t>()));  // kept for another try
  services.refuse = {};
  {
    // No answer on success: the process ends after the hand-off.
    const json args = {{"updateRid", rid}, {"bytesRid", bytes_rid}};
    // Built by hand because call() would wait ten seconds for an answer that doesn't come. The
    // wait is on the recorded hand-off instead.
    Invocation inv{"install", args, caller, Responder(sink, "main", 1, 2), sink, resources, pool};
    set.commands.at("install")(inv);
    std::unique_lock lock(services.mutex);
    services.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !services.handed.empty(); });
  }
  // The hand-off signals before the command has finished, so the worker gets a moment to drop the
  // bytes from the table.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(resources.webview("main")->get(bytes_rid.get<std::uint32_t>()));
  // Guards the index and the begin() + 2 below, which would be out of range if the wait had timed
  // out.
  ASSERT_GE(services.handed.size(), 7u);
  EXPECT_TRUE(services.handed[0].ends_with("/Tavrilon-0.1.7-installer.run"));
  EXPECT_EQ(std::vector<std::string>(services.handed.begin() + 2, services.handed.end()),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--profile", "a b"}));
  // The command wrote the installer into a folder of its own outside the fixture's, so
  // TearDownTestSuite wouldn't remove it.
  fs::remove_all(fs::path(services.handed[0]).parent_path());
  EXPECT_TRUE(resources.webview("main")->get(rid));  // the record stays
}

TEST(UpdaterSettings, AnInsecureEndpointStopsStartupWith101) {
  // A platform without windows, whose one job is to note whether the event loop was started.
  struct Platform final : tavrilon::Platform {
    bool ran = false;
    Status create_event_loop() override { return {}; }
    Status run_event_loop(const std::function<Status()>& ready) override {
      ran = true;
      return ready();
    }
    Status create_window(const WindowConfig&, const HostConfig&) override { return {}; }
    int exit_status() const override { return 0; }
  };
  // Static, so the icon, page and asset table outlive both rounds of the loop whatever the host
  // keeps pointing to.
  static const std::vector<std::uint8_t> icon(kWindowIconBytes, 0);
  static const std::uint8_t doc[] = {0};
  static const Asset assets[] = {{"/index.html", doc, 1, 0}};
  // Neither a loopback address nor a different scheme is exempt from the https rule.
  for (const char* endpoint : {"http://127.0.0.1:8443/latest.json", "ftp://feed/latest.json"}) {
    Platform platform;
    Services services;
    std::vector<CommandSet> sets;
    sets.push_back(updater_command_set(services, std::make_shared<FakeHttp>()));
    // The configuration is built by a callback that run() can use, so the endpoint passes through
    // build_host_config as in a normal start.
    HostApp app(
        platform,
        [endpoint] {
          BuildInputs in;
          in.version = "0.1.6";
          in.assets = assets;
          in.window_icon = icon;
          in.update_endpoint = endpoint;
          return build_host_config(in);
        },
        std::move(sets));
    ::testing::internal::CaptureStderr();
    // The failing init of the command set becomes exit status 101 and one line on stderr. The
    // status 0 from the platform isn't used.
    EXPECT_EQ(app.run(), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error while running the application: The configured updater endpoint must use a secure "
              "protocol like `https`.\n");
    // The settings are checked before the event loop, so no window could have appeared.
    EXPECT_FALSE(platform.ran);
  }
}

TEST(UpdaterDownload, ContentLengthReading) {
  // A plus sign is accepted, a minus or trailing letters are not. 18446744073709551615 is the
  // largest 64-bit value, and one more gives no value instead of wrapping to 0. A missing header
  // reads the same as an unusable one.
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"123", 123}, {"+7", 7}, {"", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [raw, want] : cases) EXPECT_EQ(parse_content_length(raw), want) << raw.value_or("<none>");
}

// ---- installer kinds and command lines -------------------------------------

TEST(UpdaterInstaller, KindsByFirstBytes) {
  auto kind = [](std::string s) { return installer_kind(std::vector<std::uint8_t>(s.begin(), s.end())); };
  EXPECT_EQ(kind(std::string("PK\x03\x04rest", 8)), InstallerKind::Zip);
  EXPECT_EQ(kind(std::string("PK\x05\x06", 4)), InstallerKind::Zip);
  EXPECT_EQ(kind(std::string("PK\x07\x08", 4)), InstallerKind::Zip);
  // The zip header may also follow a four-byte PK00 prefix, so this kind needs a look at offset 4
  // too.
  EXPECT_EQ(kind(std::string("PK00PK\x03\x04", 8)), InstallerKind::Zip);
  EXPECT_EQ(kind("MZ"), InstallerKind::Nsis);
  EXPECT_EQ(kind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), InstallerKind::Msi);
  // The signature has eight bytes and these are the first seven, so a partial match isn't enough.
  EXPECT_EQ(kind("\xD0\xCF\x11\xE0\xA1\xB1\x1A"), InstallerKind::Unknown);
  EXPECT_EQ(kind("#!/bin/sh"), InstallerKind::LinuxRun);
  // The literal is split because E is a hex digit: written together, the escape would swallow it.
  EXPECT_EQ(kind("\x7F" "ELF\x02"), InstallerKind::LinuxRun);
  // Inputs shorter than a signature, down to none at all, give Unknown and must not be read past
  // their end.
  EXPECT_EQ(kind("M"), InstallerKind::Unknown);
  EXPECT_EQ(kind(""), InstallerKind::Unknown);
  EXPECT_EQ(kind("PK\x03"), InstallerKind::Unknown);
}

TEST(UpdaterInstaller, EscapingAndCommandLines) {
  const std::pair<const char*, const char*> nsis[] = {
      {"--profile", "--profile"}, {"a b", "\"a b\""}, {"", "\"\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"}, {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""}, {"/x", "\"/x\""},
      {"tab\there", "\"tab\there\""}, {"plain\\", "plain\\"}};
  for (const auto& [in, out] : nsis) EXPECT_EQ(escape_nsis_arg(in), out) << in;
  // These values end up inside the quotes of LAUNCHAPPARGS, so a quote around an argument is
  // written twice and a quote within it four times. For -x=1 2 just the part after the = is
  // quoted, but x=1 2 has no leading dash and is quoted whole.
  const std::pair<const char*, const char*> msi[] = {
      {"--profile", "--profile"}, {"a b", "\"\"a b\"\""}, {"", "\"\"\"\""}, {"-x=1 2", "-x=\"\"1 2\"\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""}, {"x=1 2", "\"\"x=1 2\"\""}};
  for (const auto& [in, out] : msi) EXPECT_EQ(escape_msi_arg(in), out) << in;

  const std::vector<std::string> args = {"--profile", "a b"};
  // The mode gives the leading switches: /P /R for Passive, /S /R for Quiet, none for BasicUi.
  // Whatever follows /ARGS is passed on, so /ARGS stays even with nothing after it.
  EXPECT_EQ(nsis_command_line(InstallMode::Passive, args, {}), "/P /R /UPDATE /ARGS --profile \"a b\"");
  EXPECT_EQ(nsis_command_line(InstallMode::Quiet, {}, {"/D=x"}), "/S /R /UPDATE /ARGS /D=x");
  EXPECT_EQ(nsis_command_line(InstallMode::BasicUi, {}, {}), "/UPDATE /ARGS");
  // The argument a b gets its doubled quotes first and then goes inside the outer pair, which
  // produces three quotes in a row at the end.
  EXPECT_EQ(msi_command_line(InstallMode::Passive, "C:\\T\\Tavrilon-0.1.7-installer.msi", args, {}),
            "/i C:\\T\\Tavrilon-0.1.7-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--profile \"\"a b\"\"\"");
  // Extra installer arguments go before the two properties, and an empty argument list still
  // writes LAUNCHAPPARGS with empty quotes.
  EXPECT_EQ(msi_command_line(InstallMode::BasicUi, "p.msi", {}, {"X=1"}),
            "/i p.msi /qb+ /promptrestart X=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  // Without a Windows folder the bare name is left for the system to find, otherwise the full path
  // under System32 is used.
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msiexec_program("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  // This is a list and not a joined line, so a b stays one element without quotes. Extra arguments
  // come before /UPDATE here.
  EXPECT_EQ(linux_installer_args(InstallMode::Passive, args, {"--x"}),
            (std::vector<std::string>{"/P", "/R", "--x", "/UPDATE", "/ARGS", "--profile", "a b"}));
}

// Archives written by Python's zipfile module: entries are (name, content),
// a content starting with "->" makes a symbolic link to the rest.
std::vector<std::uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  char tmpl[] = "/tmp/tavrilon-zip-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::string script =
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  // Text is put into the script through JSON quoting, which Python also reads as a string literal
  // for plain names and contents like these.
  for (const auto& [name, content] : entries) {
    if (content.starts_with("->")) {
      // System 3 is Unix, where the upper 16 bits of the attributes hold the file mode. 0o120777
      // marks a symbolic link, and the entry's content is then its target.
      script += "i=zipfile.ZipInfo(" + json(name).dump() + ");i.create_system=3;i.external_attr=0o120777<<16\n";
      script += "z.writestr(i," + json(content.substr(2)).dump() + ")\n";
    } else {
      // The name is stored as given, so ../x and /tmp/x reach the extractor unchanged.
      script += "z.writestr(" + json(name).dump() + "," + json(content).dump() + ")\n";
    }
  }
  script += "z.close()\n";
  // Written and closed by the end of the statement, before python3 opens it.
  std::ofstream(dir / "make.py") << script;
  const std::string cmd = "python3 " + (dir / "make.py").string() + " " + (dir / "a.zip").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir / "a.zip", std::ios::binary);
  // The extra parentheses keep the compiler from reading this line as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  return bytes;
}

TEST(UpdaterInstaller, ZipArchives) {
  char tmpl[] = "/tmp/tavrilon-unzip-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* result;  // the chosen file, or the start of the failure
  };
  // New rows belong at the end, because the checks after the loop look into folders 0 and 7 by
  // number. Setup.EXE isn't found, as the ending is matched by case.
  const std::vector<Case> cases = {
      {"readme and setup", {{"readme.txt", "read me"}, {"setup.exe", "MZ..."}}, "setup.exe"},
      {"a package in a folder beside one at the top", {{"docs/", ""}, {"docs/x.txt", "x"}, {"app.msi", "pkg"}}, "app.msi"},
      {"only Setup.EXE", {{"Setup.EXE", "MZ"}}, "binary for the current target not found in the archive"},
      {"an entry named ../x", {{"../x", "evil"}, {"setup.exe", "MZ"}}, "the archive entry `../x` leads outside"},
      {"an absolute entry", {{"/tmp/x", "evil"}}, "the archive entry `/tmp/x` leads outside"},
      {"a link out of the folder", {{"up", "->../../etc"}, {"setup.exe", "MZ"}}, "the archive link `up` points outside"},
      {"an absolute link", {{"abs", "->/etc/passwd"}}, "the archive link `abs` points outside"},
      {"a link inside", {{"sub/", ""}, {"sub/a.txt", "a"}, {"here", "->sub/a.txt"}, {"s.exe", "MZ"}}, "s.exe"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case unpacks into a folder of its own, so files of an earlier row can't be chosen by a
    // later one.
    const fs::path dir = root / std::to_string(n++);
    fs::create_directory(dir);
    auto extracted = extract_zip(zip_of(c.entries), dir);
    // A failed extraction is turned into a failed choice, so one comparison covers errors from
    // both steps.
    Result<fs::path> chosen = extracted ? find_windows_installer(dir) : Result<fs::path>(Error{extracted.error()});
    if (chosen) {
      EXPECT_EQ(chosen->filename(), c.result);
    } else {
      EXPECT_TRUE(chosen.error().starts_with(c.result)) << chosen.error();
    }
  }
  EXPECT_TRUE(fs::exists(root / "0" / "readme.txt"));
  // A link whose target stays inside the folder is created as a link, not refused or copied.
  EXPECT_TRUE(fs::is_symlink(root / "7" / "here"));
  // The entry ../x was unpacked in folder 3 and would have landed here, so this proves that
  // nothing was written before the refusal.
  EXPECT_FALSE(fs::exists(root / "x"));
  // It begins like a zip but ends after six bytes, which must be an error and not an empty
  // archive.
  EXPECT_FALSE(extract_zip(std::vector<std::uint8_t>{'P', 'K', 3, 4, 0, 0}, root / "0").ok());
  fs::remove_all(root);
}

TEST(UpdaterInstaller, LinuxInstallerLandsInAFreshFolder) {
  char tmpl[] = "/tmp/tavrilon-tmp-XXXXXX";
  const fs::path tmp = mkdtemp(tmpl);
  PendingUpdate u;
  u.product_name = "Tavrilon";
  u.version = "0.1.7";
  u.process_args = {"--profile", "a b"};
  const std::string script = "#!/bin/sh\n";
  // The kind is taken from the bytes, so a leading #! is enough to get the .run file and Linux
  // arguments.
  auto h = prepare_install(u, std::vector<std::uint8_t>(script.begin(), script.end()), tmp);
  ASSERT_TRUE(h.ok()) << h.error();
  const fs::path file = h->program;
  const std::string folder = file.parent_path().filename().string();
  EXPECT_EQ(file.parent_path().parent_path(), tmp);
  // 23 characters of fixed text and 6 that vary make 29. This is asserted first because the checks
  // below step back six from the end.
  ASSERT_EQ(folder.size(), std::string("Tavrilon-0.1.7-updater-").size() + 6);
  EXPECT_TRUE(folder.starts_with("Tavrilon-0.1.7-updater-"));
  // The cast is needed since isalnum is undefined for negative values of char.
  EXPECT_TRUE(std::all_of(folder.end() - 6, folder.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(file.filename(), "Tavrilon-0.1.7-installer.run");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The owner needs the execute bit to start the file, and nobody else may read or change it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // By convention argv[0] repeats the program path, so the installer's own arguments begin after
  // it.
  EXPECT_EQ(h->argv, (std::vector<std::string>{file.string(), "/P", "/R", "/UPDATE", "/ARGS", "--profile", "a b"}));
  // Bytes of no known kind are refused with an error instead of being handed off.
  EXPECT_EQ(prepare_install(u, std::vector<std::uint8_t>{'x', 'y'}, tmp).error(), "invalid updater binary format");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tavrilon::updater
