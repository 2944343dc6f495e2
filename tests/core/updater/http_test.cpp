/*
 * Checks how parse_content_length turns an optional raw header value into an optional 64-bit
 * length.
 */
#include "core/updater/http.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavrilon::updater {
namespace {

TEST(UpdaterDownload, ContentLengthReading) {
  // 18446744073709551615 is the largest 64-bit value and is kept; one more gives nullopt instead
  // of wrapping round to 0.
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"123", 123}, {"+7", 7}, {"", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [raw, want] : cases) EXPECT_EQ(parse_content_length(raw), want) << raw.value_or("<none>");
}

}  // namespace
}  // namespace tavrilon::updater
