#pragma once
// The updater's HTTP client: GET over https only (redirects too, at most
// ten), verified TLS, an optional proxy and total time limit, a limit on how
// long nothing may arrive, the body handed over piece by piece.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tavrilon::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A transfer that receives nothing for this long fails: a feed that stops
// sending must not keep the prompt waiting for ever.
inline constexpr std::uint64_t kStallLimitMs = 60'000;
inline constexpr std::uint64_t kConnectLimitMs = 30'000;
inline constexpr long kMaxRedirects = 10;

struct HttpRequest {
  std::string url;
  Headers headers;
  std::optional<std::string> proxy;
  std::optional<std::uint64_t> timeout_ms;
  std::string ca_file;  // empty: the system's store
  std::uint64_t stall_ms = kStallLimitMs;
  // Plain http too, redirects included (saving the service's media; the
  // updater never sets it).
  bool plain_http = false;
  // Set from another thread: the transfer ends within about a second.
  const std::atomic<bool>* stop = nullptr;
};

struct HttpHead {
  long status = 0;
  std::optional<std::string> content_length;  // the raw header value
};

struct HttpOutcome {
  bool answered = false;  // a status line arrived
  HttpHead head;
  std::optional<std::string> error;  // transport failure, or the body broke off
  bool stopped = false;    // ended by the request's `stop`
  bool stalled = false;    // nothing arrived for the stall limit
  bool cut_short = false;  // the body ended before its announced length
};

// Called for every piece of the final answer's body; false stops the
// transfer.
using PieceFn = std::function<bool(const HttpHead&, std::string_view)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpOutcome get(const HttpRequest& request, const PieceFn& on_piece) = 0;
};

class CurlHttpClient final : public HttpClient {
 public:
  HttpOutcome get(const HttpRequest& request, const PieceFn& on_piece) override;
};

// "tavrilon-updater/" and the build's version.
extern const std::string kUserAgent;

// The cancel hook for shutting down: once called, every running transfer of
// this client ends within about a second with a failure ("The transfer was
// cancelled ..."), and every new one fails at once. For the whole process;
// allow_transfers() undoes it (tests).
void cancel_transfers();
void allow_transfers();
bool transfers_cancelled();

// "60 seconds", or "300 ms" for a limit that is no whole number of seconds.
std::string duration_text(std::uint64_t ms);

// "404 Not Found"; "<unknown status code>" for codes without a phrase.
std::string status_text(long status);

// A Content-Length value as a plain decimal number, or none.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& raw);

Status check_header(const std::string& name, const std::string& value);

// Whether `headers` has one named `name`, in any letter case.
bool has_header(const Headers& headers, const std::string& name);

}  // namespace tavrilon::updater
