#pragma once
// The update check: ask each endpoint in turn for the release manifest and
// decide whether it is an update for this build.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/updater/http.hpp"
#include "core/updater/pending_update.hpp"
#include "core/updater/settings.hpp"

namespace tavrilon::updater {

// Where a check starts from.
struct UpdateContext {
  UpdateSettings settings;
  std::string product_name;
  std::string current_version;
  BuildFacts facts;
  std::vector<std::string> process_args;  // without the program path
};

struct CheckOptions {
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// The largest release manifest the check reads.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Normalises `endpoint` and fills in the template variables.
Result<std::string> expand_endpoint(const std::string& endpoint, const std::string& current_version,
                                    const std::string& target, const std::string& arch,
                                    const std::string& bundle_type);

// Null when the release is no update.
Result<std::shared_ptr<PendingUpdate>> check_for_update(HttpClient& http, const UpdateContext& context,
                                                        const CheckOptions& options);

// What the page is told about a found update kept under `rid`.
ojson update_summary(std::uint32_t rid, const PendingUpdate& update);

}  // namespace tavrilon::updater
