/*
 * Parses RFC 3339 text and prints it back, comparing the exact output: t and z become upper case,
 * trailing zeros of a fraction go (.250 becomes .25), and a numeric offset is kept, not converted
 * to UTC.
 */
#include "core/updater/rfc3339.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tavrilon::updater {
namespace {

TEST(UpdaterDate, ParsesAndPrintsRfc3339) {
  const std::pair<const char*, const char*> good[] = {
      {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"},
      {"2026-12-01t10:00:00.250z", "2026-12-01T10:00:00.25Z"},
      {"2024-02-29T23:59:59+08:00", "2024-02-29T23:59:59+08:00"},
      {"2026-01-01T00:00:00-05:30", "2026-01-01T00:00:00-05:30"},
  };
  for (const auto& [in, out] : good) {
    auto t = parse_rfc3339(in);
    ASSERT_TRUE(t.ok()) << in << ": " << t.error();
    EXPECT_EQ(*format_rfc3339(*t), out);
  }
  // Missing time, missing offset, month 13, 29 February outside a leap year, hour 24 and trailing
  // text are all refused.
  for (const char* bad : {"2026-12-01", "2026-12-01T10:00:00", "2026-13-01T10:00:00Z",
                          "2023-02-29T10:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T10:00:00Zx",
                          "December 1, 2026"})
    EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
}

}  // namespace
}  // namespace tavrilon::updater
