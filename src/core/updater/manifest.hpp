#pragma once
// The release manifest that the feed serves, checked member by member.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/updater/rfc3339.hpp"
#include "core/updater/version.hpp"

namespace tavrilon::updater {

using ojson = nlohmann::ordered_json;

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Either the platforms form or the flat url and signature.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;
};

// Whether `text` is an absolute URL; the failure is the URL parser's reason.
Status check_url(const std::string& text);

Result<UpdateManifest> validate_manifest(const ojson& raw);

// The keys looked up for a build, longest first.
std::vector<std::string> platform_keys(const std::string& os, const std::string& arch,
                                       const std::string& install_type);

Result<PlatformEntry> find_platform(const UpdateManifest& m, const std::optional<std::string>& target,
                                    const std::vector<std::string>& fallback_keys);

}  // namespace tavrilon::updater
