/*
 * Reads and writes RFC 3339 date-times without converting between zones: the fields stay in the
 * offset they were written with. The parser takes the fixed-width part by position, then walks the
 * optional fraction and the zone, and checks ranges last. The formatter reverses this and trims
 * the fraction.
 */
#include "core/updater/rfc3339.hpp"

#include <cstdio>

namespace tavrilon::updater {
namespace {

// Accepts plain digits, so a sign or space fails. The length test comes before the first read.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int days_in(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view s) {
  DateTime t;
  const Error bad{"input contains invalid characters"};
  // The shortest valid form, with seconds and `Z`, has 20 characters, so the fixed positions below
  // need no further bounds test.
  if (s.size() < 20) return Error{"input is out of range or too short"};
  if (!digits(s, 0, 4, t.year) || s[4] != '-' || !digits(s, 5, 2, t.month) || s[7] != '-' ||
      !digits(s, 8, 2, t.day))
    return bad;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad;
  if (!digits(s, 11, 2, t.hour) || s[13] != ':' || !digits(s, 14, 2, t.minute) || s[16] != ':' ||
      !digits(s, 17, 2, t.second))
    return bad;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    std::uint64_t frac = 0;
    std::size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are dropped, not rounded. The padding below turns ".5" into
      // 500000000.
      if (n < 9) frac = frac * 10 + static_cast<unsigned>(s[i] - '0'), ++n;
      ++i;
    }
    if (i == start) return bad;
    while (n < 9) frac *= 10, ++n;
    t.nanos = static_cast<std::uint32_t>(frac);
  }
  if (i >= s.size()) return Error{"premature end of input"};
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = 0, om = 0;
    // `digits` proves that two characters follow the sign, not a third, hence the bound before
    // `s[i + 3]`.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
      return bad;
    if (oh > 23 || om > 59) return Error{"input is out of range"};
    t.utc = false;
    // "-05:30" gives -330.
    t.offset_minutes = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return bad;
  }
  if (i != s.size()) return Error{"trailing input"};
  // The month test must precede `days_in`. Second 60 is allowed for leap seconds.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 60)
    return Error{"input is out of range"};
  return t;
}

Result<std::string> format_rfc3339(const DateTime& t) {
  if (t.year < 0 || t.year > 9999) return Error{"Failed to format date"};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  std::string out(buf, static_cast<std::size_t>(n));
  // Nonzero nanoseconds guarantee that the trimming stops at a digit: ".500000000" becomes ".5".
  if (t.nanos) {
    std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.utc) {
    out += 'Z';
  } else {
    // The sign is printed separately; dividing -330 directly would put a minus on the minutes too.
    const int off = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    out += buf;
  }
  return out;
}

}  // namespace tavrilon::updater
