#pragma once
// The download of a found update, verified against its signature before
// anyone sees the bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/updater/http.hpp"
#include "core/updater/pending_update.hpp"

namespace tavrilon::updater {

using EventSink = std::function<void(ojson)>;

// Downloads and verifies; events go to `events` and never fail the download.
Result<std::vector<std::uint8_t>> download_update(HttpClient& http, const PendingUpdate& update,
                                                  const Headers& extra_headers,
                                                  std::optional<std::uint64_t> timeout_ms,
                                                  const EventSink& events);

}  // namespace tavrilon::updater
