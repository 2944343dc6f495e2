#pragma once
// Semantic versions as the updater orders them: build metadata takes part in
// the order, so a rebuilt release can replace the running one.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tavrilon::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // identifiers after "-"
  std::vector<std::string> build;  // identifiers after "+"

  std::string str() const;  // canonical form
  bool operator==(const Version&) const = default;
};

Result<Version> parse_version(std::string_view text);
// Major, minor, patch; pre-release (none orders last); build (none orders first).
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace tavrilon::updater
