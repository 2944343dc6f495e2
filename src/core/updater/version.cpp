/*
 * Parses semantic version text into numbers and identifier lists, prints it back, and puts two
 * versions in a total order. parse_version cuts the text at its separators and passes the pieces
 * to number and identifiers; the first rule broken ends the parse with an error, so a parsed
 * Version holds no empty identifier. compare goes from the most to the least significant field and
 * leaves the lists to compare_lists and compare_ident.
 */
#include "core/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace tavrilon::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> number(std::string_view part, const char* what) {
  if (part.empty()) return Error{std::string("unexpected end of input while parsing ") + what + " version number"};
  if (!is_digits(part)) return Error{std::string("unexpected character in ") + what + " version number"};
  if (part.size() > 1 && part[0] == '0')
    return Error{std::string("invalid leading zero in ") + what + " version number"};
  std::uint64_t v = 0;
  // With only digits left, from_chars can fail only by overflow: 18446744073709551615 parses,
  // 18446744073709551616 is refused.
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc{} || p != part.data() + part.size())
    return Error{std::string("value of ") + what + " version number exceeds u64::MAX"};
  return v;
}

Result<std::vector<std::string>> identifiers(std::string_view text, bool pre) {
  const char* what = pre ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, doubled or trailing dot: after "a." the search resumes at the end of the
    // text, where substr gives an empty view.
    if (id.empty()) return Error{std::string("empty identifier segment in ") + what + " identifier"};
    if (!std::all_of(id.begin(), id.end(), is_ident_char))
      return Error{std::string("unexpected character in ") + what + " identifier"};
    // Concerns purely numeric identifiers: "0" and "01a" pass, "01" does not.
    if (pre && id.size() > 1 && id[0] == '0' && is_digits(id))
      return Error{"invalid leading zero in pre-release identifier"};
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
  const bool an = is_digits(a), bn = is_digits(b);
  // Numbers are compared as text, so no length can overflow: with zeros stripped the longer is
  // larger, 10 above 9, and equal lengths go digit by digit. An all-zero identifier keeps its last
  // 0.
  if (an && bn) {
    // No leading zeros in pre-release numbers; build numbers may have them.
    const auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    const auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    if (auto c = ta.compare(tb); c != 0) return c <=> 0;
    // Equal in value, so the one with more leading zeros ranks higher, 007 above 7; a tie here
    // would make compare call unequal versions equal.
    return a.size() <=> b.size();
  }
  // A number ranks below an identifier with a letter or hyphen, so 99 comes before a.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_ident(a[i], b[i]); c != 0) return c;
  // When the shared part ties, the longer list ranks higher: alpha.1 above alpha.
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string s;
  for (const auto& id : ids) s += (s.empty() ? "" : ".") + id;
  return s;
}

}  // namespace

std::string Version::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + join(pre);
  if (!build.empty()) s += "+" + join(build);
  return s;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return Error{"empty string, expected a semver version"};
  Version v;
  std::string_view rest = text;
  // Build metadata is cut off first because it may contain hyphens: the one in 1.0.0+a-b must not
  // start a pre-release.
  const auto plus = rest.find('+');
  std::string_view build;
  if (plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  std::string_view pre;
  if (dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }
  const auto d1 = rest.find('.');
  if (d1 == std::string_view::npos) return Error{"unexpected end of input while parsing minor version number"};
  const auto d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return Error{"unexpected end of input while parsing patch version number"};
  auto major = number(rest.substr(0, d1), "major");
  if (!major) return Error{major.error()};
  auto minor = number(rest.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return Error{minor.error()};
  auto patch = number(rest.substr(d2 + 1), "patch");
  if (!patch) return Error{patch.error()};
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // Tests for the separator, not for text after it, so 1.2.3- fails on an empty identifier instead
  // of passing as 1.2.3.
  if (dash != std::string_view::npos) {
    auto ids = identifiers(pre, true);
    if (!ids) return Error{ids.error()};
    v.pre = std::move(*ids);
  }
  if (plus != std::string_view::npos) {
    auto ids = identifiers(build, false);
    if (!ids) return Error{ids.error()};
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_lists(a.build, b.build);
}

}  // namespace tavrilon::updater
