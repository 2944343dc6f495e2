#pragma once
// RFC 3339 date-times, kept with their own offset so they print back as given.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavrilon::updater {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  int offset_minutes = 0;  // east of UTC
  bool utc = true;         // written with Z
};

Result<DateTime> parse_rfc3339(std::string_view text);
// Fails for values outside what RFC 3339 can write.
Result<std::string> format_rfc3339(const DateTime& t);

}  // namespace tavrilon::updater
