/*
 * Runs one blocking GET per call through libcurl and turns its result into flags and a readable
 * error. CurlHttpClient::get() keeps a Transfer on its stack, which curl hands to three callbacks:
 * the header one keeps the latest answer's head, the body one passes pieces to the caller, and the
 * progress one ends a cancelled, stopped or stalled transfer. What they record there decides the
 * outcome once curl returns. A process-wide flag, set by cancel_transfers(), is read before a
 * transfer starts and while it runs. The remaining functions format durations and statuses and
 * examine header text.
 */
#include "core/updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "tavrilon_version.hpp"

namespace tavrilon::updater {
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

using Clock = std::chrono::steady_clock;

// Shared by all threads and clients of the process, hence atomic. It stays set until
// allow_transfers() clears it.
std::atomic<bool> g_cancelled{false};

// State of one get() call, reached by the callbacks through curl's user pointers, so it must
// outlive curl_easy_perform(). get() initialises it by position up to `stall_limit`; a member
// inserted before that one shifts the initialiser.
struct Transfer {
  const PieceFn* on_piece;
  HttpHead head;
  bool answered = false;
  CURL* curl;
  std::chrono::milliseconds stall_limit;
  // Starts at construction, so resolving and connecting count towards the stall limit until the
  // first header arrives.
  Clock::time_point last_data = Clock::now();
  bool stalled = false;
  bool cancelled = false;
  const std::atomic<bool>* stop = nullptr;
  bool stopped = false;
};

bool has_scheme(const std::string& url, std::string_view scheme) {
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool is_https(const std::string& url) { return has_scheme(url, "https://"); }

// curl hands over header lines with their line ending, so the value in "Content-Length: 42" has to
// lose the blank before it and the CR LF after it to become "42".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// curl calls this for each header line. The data is not null-terminated, hence the view with an
// explicit length, and returning anything but the full count would abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_data = Clock::now();
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // Each answer of a redirect chain starts afresh.
    t->head = HttpHead{};
    t->answered = true;
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive, and HTTP/2 sends them in lower case.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "content-length") t->head.content_length = trim(line.substr(colon + 1));
  }
  return size * n;
}

// When on_piece returns false this returns 0, which curl takes as a write error: get() then fills
// `error` while `stopped` and `stalled` stay as they were.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_data = Clock::now();
  // on_header() does not parse the status line, so the code is asked from curl before the head is
  // passed on.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
  if (!(*t->on_piece)(t->head, std::string_view(data, size * n))) return 0;
  return size * n;
}

// Called about once a second even while nothing arrives, and after every
// piece: where a stalled or cancelled transfer is ended.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // The order settles which flag is set when several conditions hold: cancelling wins over
  // stopping, and stopping over a stall. A nonzero return makes curl abort.
  if (g_cancelled.load()) {
    t->cancelled = true;
    return 1;
  }
  if (t->stop && t->stop->load()) {
    t->stopped = true;
    return 1;
  }
  if (Clock::now() - t->last_data >= t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// curl needs its global setup before the first handle exists. call_once lets concurrent first
// calls wait for the one that does it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Blocks until the transfer ends. An HTTP status such as 404 is an answer and leaves `error`
// unset, while a body that breaks off sets `error` beside a head that has already arrived.
HttpOutcome CurlHttpClient::get(const HttpRequest& req, const PieceFn& on_piece) {
  global_init();
  HttpOutcome out;
  if (g_cancelled.load()) {
    out.error = "The transfer was cancelled: the application is closing";
    return out;
  }
  // Checked here as well as by the client's protocol list, for a clear text.
  if (req.plain_http ? !is_https(req.url) && !has_scheme(req.url, "http://") : !is_https(req.url)) {
    out.error = req.plain_http ? "Refused to fetch " + req.url + ": only http and https addresses are fetched"
                               : "Refused to fetch " + req.url + ": the updater uses https only";
    return out;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = "could not start an HTTP request";
    return out;
  }
  Transfer t{&on_piece, {}, false, curl, std::chrono::milliseconds(req.stall_ms)};
  t.stop = req.stop;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // curl omits a header written as "Name:" with nothing behind it; the form "Name;" sends it with
  // an empty value.
  for (const auto& [name, value] : req.headers)
    headers = curl_slist_append(headers, (name + (value.empty() ? ";" : ": " + value)).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its timeouts, which does not go well with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // No plain http anywhere in the chain: a redirect cannot downgrade it.
  const char* protocols = req.plain_http ? "http,https" : "https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // A stall limit of 60,000 ms gives a connect limit of 30,000 ms, and one of 300 ms gives 300 ms.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(kConnectLimitMs, req.stall_ms)));
  // curl's own low-speed rule backs up the stall check below, a second later.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds: 60,000 ms gives 62 and 300 ms gives 2. The addend also keeps the value from
  // being 0, which would switch the rule off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall_ms / 1000 + 2));
  // curl's default is no progress calls at all; on_progress() would then never run, and a running
  // transfer could not be cancelled or stopped while nothing arrives.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  if (!req.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, req.ca_file.c_str());
  if (req.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, req.proxy->c_str());
  // Limits the whole transfer, redirects included. curl reads 0 as no limit.
  if (req.timeout_ms) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(*req.timeout_ms));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Larger pieces than curl's 16 KiB: a 200 MiB installer arrives in some
  // 800 calls and progress events instead of 12,800.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  const CURLcode rc = curl_easy_perform(curl);
  // Asked again here because an answer without a body never reaches on_body().
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  out.answered = t.answered && t.head.status != 0;
  out.head = t.head;
  out.stopped = t.stopped;
  // curl reports its low-speed rule and the total time limit with the same code, so the age of the
  // last data tells them apart: with a stall limit of 60 seconds, a total limit that strikes 5
  // seconds after the last piece is no stall.
  out.stalled = t.stalled || (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() - t.last_data >= t.stall_limit);
  out.cut_short = rc == CURLE_PARTIAL_FILE;
  if (rc != CURLE_OK) {
    // Where a refused redirect led: curl has moved on to it by then.
    const char* redirect = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &redirect);
    // Without a redirect the effective URL is the requested one. The string belongs to the handle,
    // so it must be used before curl_easy_cleanup().
    if (redirect && req.url == redirect) redirect = nullptr;
    // The flags are asked before `rc`, since an abort from a callback leaves curl with only a
    // general code.
    if (t.cancelled) {
      out.error = "The transfer was cancelled: the application is closing";
    } else if (t.stopped) {
      out.error = "The transfer was stopped";
    } else if (out.stalled) {
      out.error = "The download stalled: no data arrived for " + duration_text(req.stall_ms);
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL && redirect) {
      out.error = "Refused to follow a redirect from " + req.url + " to " + redirect +
                  ": the updater uses https only";
    } else {
      // `errbuf` stays empty when curl has no detail to add; the code's general text stands in
      // then.
      const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      out.error = "error sending request for url (" + req.url + "): " + detail;
    }
  }
  // curl keeps a pointer to this list and no copy, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

void cancel_transfers() { g_cancelled.store(true); }
void allow_transfers() { g_cancelled.store(false); }
bool transfers_cancelled() { return g_cancelled.load(); }

// 1000 gives "1 second" and 1500 gives "1500 ms"; 0 divides evenly and gives "0 seconds".
std::string duration_text(std::uint64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// Built during static initialisation, so get() must not be called from another source file's
// static initialiser.
const std::string kUserAgent = std::string("tavrilon-updater/") + build::kVersion;

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status) + " <unknown status code>";
}

// One leading "+" is accepted, so "+5" gives 5. A missing or empty value, "-5", "12 " and a number
// beyond 64 bits all give none.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view s = *raw;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With v =
    // 1844674407370955161, a final digit 5 just reaches UINT64_MAX and passes, while 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The name must be an HTTP token and not empty; the value may be empty. A line break in a value is
// refused because it would end the header early.
Status check_header(const std::string& name, const std::string& value) {
  static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || kTokenExtra.find(static_cast<char>(c)) != std::string_view::npos;
      }))
    return Error{"invalid HTTP header name"};
  // As unsigned char, bytes from 0x80 up compare greater than 0x20, so UTF-8 text passes.
  if (!std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return c == '\t' || (c >= 0x20 && c != 0x7F);
      }))
    return Error{"failed to parse header value"};
  return {};
}

bool has_header(const Headers& headers, const std::string& name) {
  const auto same = [](std::string_view a, std::string_view b) {
    const auto folded = [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); };
    // The sizes must match first: std::equal() takes no end for `b` and would read past a shorter
    // one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), folded);
  };
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same(h.first, name); });
}

}  // namespace tavrilon::updater
