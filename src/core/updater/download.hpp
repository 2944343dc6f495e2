#pragma once
// The download of a found update, verified against its signature before
// anyone sees the bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/updater/http.hpp"
#include "core/updater/pending_update.hpp"

namespace tavrilon::updater {

using EventSink = std::function<void(ojson)>;

// Downloads and verifies; events go to `events` and never fail the download.
// The installer is refused past the update's size limit or past the length
// the server announced, and when its signature vouches for another release
// than the one offered.
Result<std::vector<std::uint8_t>> download_update(HttpClient& http, const PendingUpdate& update,
                                                  const Headers& extra_headers,
                                                  std::optional<std::uint64_t> timeout_ms,
                                                  const EventSink& events);

// The release tool signs "{product} {version} {platform} {file}" as the
// trusted comment; older releases carried no version there. None of those
// was newer than this one, so only versions up to it may come without one.
inline constexpr const char* kLastReleaseWithoutSignedVersion = "0.1.6";

// The release version that a verified trusted comment names, or none when
// it does not name one in the release tool's form.
std::optional<Version> signed_version(std::string_view trusted_comment, const std::string& product);

// Whether an installer whose verified trusted comment is `trusted_comment`
// may be installed as release `offered`.
Status check_signed_version(std::string_view trusted_comment, const std::string& product,
                            const std::string& offered);

}  // namespace tavrilon::updater
