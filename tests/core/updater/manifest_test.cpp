/*
 * Feeds literal JSON release manifests to validate_manifest and compares the exact error text,
 * then looks up download entries in accepted manifests with find_platform. JSON text goes through
 * ojson::parse first, and the validated result holds either a manifest or an error string. The
 * lookup works from a key list made by platform_keys, whose order decides which entry wins when
 * several match. The tests share no state.
 */
#include "core/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace tavrilon::updater {
namespace {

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
  // A row with an empty error must validate. The ASSERT stops the test before error() is read from
  // a result that holds a manifest.
  for (const auto& c : cases) {
    auto m = validate_manifest(ojson::parse(c.json));
    if (*c.error) {
      ASSERT_FALSE(m.ok()) << c.json;
      EXPECT_EQ(m.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(m.ok()) << c.json << ": " << m.error();
    }
  }
  // The leading v is dropped before the version is stored, so "v1.2.3" reads back as "1.2.3". The
  // "vv2.0.0" row above shows that two are accepted as well.
  EXPECT_EQ(validate_manifest(ojson::parse(R"({"version":"v1.2.3","url":"https://x/a","signature":"s"})"))
                ->version.str(),
            "1.2.3");
  // A repeated member: the last one counts.
  auto m = validate_manifest(
      ojson::parse(R"({"version":"0.0.1","url":"https://x/a","signature":"s","version":"0.2.0"})"));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version.str(), "0.2.0");
}

TEST(UpdaterManifest, PlatformLookup) {
  // Keys run from specific to general: with install type nsis the suffixed key comes first, then
  // the bare system and architecture. The type "unknown" adds no suffixed key, so one key is left.
  const auto keys = platform_keys("windows", "x86_64", "nsis");
  EXPECT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("linux", "x86_64", "unknown"), std::vector<std::string>{"linux-x86_64"});
  // The result is dereferenced unchecked, so the platforms text passed in has to be a valid
  // object.
  auto manifest = [](const char* platforms) {
    return *validate_manifest(
        ojson::parse(std::string(R"({"version":"1.0.0","platforms":)") + platforms + "}"));
  };
  // The short key stands first in the JSON and still loses, because the order of keys decides and
  // not the order of the document.
  auto both = manifest(R"({"windows-x86_64":{"url":"https://x/short","signature":"s"},
                          "windows-x86_64-nsis":{"url":"https://x/long","signature":"s"}})");
  EXPECT_EQ(find_platform(both, std::nullopt, keys)->url, "https://x/long");
  auto short_only = manifest(R"({"windows-x86_64":{"url":"https://x/short","signature":"s"}})");
  EXPECT_EQ(find_platform(short_only, std::nullopt, keys)->url, "https://x/short");
  auto other = manifest(R"({"darwin-aarch64":{"url":"https://x/mac","signature":"s"}})");
  EXPECT_EQ(find_platform(other, std::nullopt, keys).error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in "
            "the response `platforms` object");
  // An explicit target replaces the key list: darwin-aarch64 is found although keys lacks it, and
  // "linux" fails below although keys would match.
  EXPECT_EQ(find_platform(other, std::string("darwin-aarch64"), keys)->url, "https://x/mac");
  EXPECT_EQ(find_platform(both, std::string("linux"), keys).error(),
            "the platform `linux` was not found in the response `platforms` object");
}

}  // namespace
}  // namespace tavrilon::updater
