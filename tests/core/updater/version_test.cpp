/*
 * Parses version strings and checks their order, including pre-release and build parts, and that
 * malformed text is refused. A release counts as an update when compare puts it strictly above the
 * running version.
 */
#include "core/updater/version.hpp"

#include <gtest/gtest.h>

namespace tavrilon::updater {
namespace {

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
  // Numbers compare as numbers, so 0.1.10 is above 0.1.6. Build metadata takes part in the order,
  // which makes 0.1.6+2 an update.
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
  // Twelve entries give eleven neighbour pairs, each strictly ascending.
  for (std::size_t i = 1; i < std::size(ascending); ++i)
    EXPECT_TRUE(compare(*parse_version(ascending[i - 1]), *parse_version(ascending[i])) < 0)
        << ascending[i - 1] << " < " << ascending[i];
}

TEST(UpdaterVersion, RejectsMalformedVersions) {
  // A leading zero is refused in 01.2.3 and in the pre-release 01, yet build.007 below is kept.
  // The twenty-digit number exceeds 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "1.2.3-ä", "99999999999999999999.0.0", " 1.2.3"})
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  EXPECT_EQ(parse_version("1.2.3-rc.1+build.007")->str(), "1.2.3-rc.1+build.007");
}

}  // namespace
}  // namespace tavrilon::updater
