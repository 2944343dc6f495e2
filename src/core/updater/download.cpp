#include "core/updater/download.hpp"

#include <algorithm>
#include <new>

#include "core/updater/minisign.hpp"

namespace tavrilon::updater {

Result<std::vector<std::uint8_t>> download_update(HttpClient& http, const PendingUpdate& u,
                                                  const Headers& extra, std::optional<std::uint64_t> timeout_ms,
                                                  const EventSink& events) {
  Headers headers;
  for (const auto& h : u.headers)
    if (!has_header(extra, h.first)) headers.push_back(h);
  headers.insert(headers.end(), extra.begin(), extra.end());
  for (const auto& [name, value] : headers)
    if (auto s = check_header(name, value); !s) return Error{s.error()};
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  const auto emit = [&](ojson event) {
    try {
      events(std::move(event));
    } catch (...) {
      // A page that cannot take the event does not stop the download.
    }
  };
  std::vector<std::uint8_t> buffer;
  bool started = false;
  HttpRequest req{u.download_url, headers, u.proxy, timeout_ms, u.ca_file};
  HttpOutcome out = http.get(req, [&](const HttpHead& head, std::string_view piece) {
    if (head.status < 200 || head.status > 299) return false;
    if (!started) {
      started = true;
      const auto length = parse_content_length(head.content_length);
      // One allocation when the size is announced, not a doubling series;
      // capped, since the announcement comes from the server.
      if (length) {
        try {
          buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, std::uint64_t{1} << 30)));
        } catch (const std::bad_alloc&) {
        }
      }
      emit({{"event", "Started"}, {"data", {{"contentLength", length ? ojson(*length) : ojson(nullptr)}}}});
    }
    buffer.insert(buffer.end(), piece.begin(), piece.end());
    emit({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return true;
  });
  if (out.answered && (out.head.status < 200 || out.head.status > 299))
    return Error{"`Download request failed with status: " + status_text(out.head.status) + "`"};
  if (out.error) return Error{*out.error};
  emit({{"event", "Finished"}});
  if (auto s = verify_minisign(buffer, u.pubkey, u.signature); !s) return Error{s.error()};
  return buffer;
}

}  // namespace tavrilon::updater
