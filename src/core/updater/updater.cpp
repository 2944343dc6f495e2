/*
 * Carries an update from the feed query to the installer hand-off, and offers these steps to pages
 * as commands. `check` turns an endpoint's answer into a `PendingUpdate`, stores it in a resource
 * table and returns its id. `download` fetches from that record, verifies the signature and stores
 * the bytes under a second id; `install` takes both ids, writes the installer into a new temporary
 * folder and hands it to the host. The set's `init` must run first, since it fills the state that
 * the commands share. Arguments are read in the command itself, slow work runs in the pool.
 */
#include "core/updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/command_sets.hpp"
#include "core/updater/archive.hpp"

namespace tavrilon::updater {
namespace {

// Patched after compilation by the packaging step; volatile so the compiler
// keeps the bytes and reads them at run time.
__attribute__((used)) volatile const char kInstallMarker[28] = "TAVRILON_UPDATER_BUNDLE_UNK";

// Works on copies, so lowering the case does not touch the caller's strings. HTTP header names are
// case-insensitive, which is why header lookups go through here.
bool same_name(std::string a, std::string b) {
  auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  };
  lower(a);
  lower(b);
  return a == b;
}

// Keeps defaults from doubling a header: a caller's "accept" counts as "Accept".
bool has_header(const Headers& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

// Escapes what could change meaning inside a URL, above all the `+` before build metadata, which
// many servers read as a space in a query. "1.2.0+7" becomes "1.2.0%2B7": `+` is 0x2B, so the high
// half gives `2` and the low half, 11, gives `B`.
std::string encode_version(const std::string& v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (c <= 0x1F || c == '+' || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position and the
// loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Lets libcurl parse the URL and print it again, then encodes braces in the path. This runs on
// endpoints before their placeholders are filled in.
Result<std::string> normalise_url(const std::string& text) {
  CURLU* u = curl_url();
  if (!u) return Error{"out of memory"};
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return Error{std::string("invalid URL `") + text + "`: " + curl_url_strerror(rc)};
  }
  char* out = nullptr;
  rc = curl_url_get(u, CURLUPART_URL, &out, 0);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error{std::string("invalid URL `") + text + "`: " + curl_url_strerror(rc)};
  // libcurl allocated `out`, so it is copied and then released with `curl_free`.
  std::string s(out);
  curl_free(out);
  // Braces in the path are percent-encoded in the normalised form.
  const auto scheme = s.find("://");
  // The search starts behind "://" so that the slashes of the scheme are not taken for the start
  // of the path.
  const auto path_start = s.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path_start != std::string::npos) {
    // `npos` is the largest value of its type, so `min` picks whichever of `?` and `#` comes
    // first, or `npos` when there is neither. Path `/{{target}}` with query `?a={{arch}}` becomes
    // `/%7B%7Btarget%7D%7D?a={{arch}}`: the query keeps its braces.
    const auto path_end = std::min(s.find('?', path_start), s.find('#', path_start));
    std::string path = s.substr(path_start, path_end == std::string::npos ? std::string::npos : path_end - path_start);
    replace_all(path, "{", "%7B");
    replace_all(path, "}", "%7D");
    s = s.substr(0, path_start) + path + (path_end == std::string::npos ? "" : s.substr(path_end));
  }
  return s;
}

// Creates the file and never reuses one: `O_EXCL` fails if the name exists, even as a link.
// `O_CLOEXEC` keeps the descriptor out of programs started meanwhile; Linux refuses to execute a
// file that is still open for writing.
Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Error{path.string() + ": " + std::strerror(errno)};
  std::size_t done = 0;
  // `write` may take fewer bytes than offered, so the loop continues from `done`. A call
  // interrupted by a signal is repeated and not reported.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Copied before `close`, which may overwrite `errno`.
      const std::string why = std::strerror(errno);
      close(fd);
      return Error{path.string() + ": " + why};
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to `open` is reduced by the process's umask; `fchmod` sets it exactly, so an
  // installer written with 0700 stays executable for its owner.
  if (fchmod(fd, mode) != 0 || close(fd) != 0) return Error{path.string() + ": " + std::strerror(errno)};
  return {};
}

// `mkdir` both tests and creates in one step, so a folder that already exists is never taken over.
// A name clash leads to a new suffix, up to 16 times, while another error such as a full disk ends
// the attempt at once.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& temp_dir, const PendingUpdate& u) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto dir = temp_dir / temp_folder_name(u.product_name, u.version, random_suffix());
    if (mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return Error{dir.string() + ": " + std::strerror(errno)};
  }
  return Error{"could not create a temporary folder"};
}

}  // namespace

// Reads the package type from the end of the marker: a 27-character text ending in "NSS" gives
// "nsis". A different length or an unlisted ending gives "unknown", which makes `platform_keys`
// leave out the key with the package type.
std::string install_type_from_marker(std::string_view marker) {
  if (marker.size() != 27) return "unknown";
  const auto tail = marker.substr(24);
  if (tail == "DEB") return "deb";
  if (tail == "RPM") return "rpm";
  if (tail == "APP") return "appimage";
  if (tail == "MSI") return "msi";
  if (tail == "NSS") return "nsis";
  return "unknown";
}

BuildFacts build_facts() {
  std::string marker;
  // Copies byte by byte because the array is volatile and cannot go to the string functions. The
  // terminating zero ends the loop and is not part of the text.
  for (std::size_t i = 0; i < sizeof kInstallMarker && kInstallMarker[i]; ++i) marker += kInstallMarker[i];
#if defined(_WIN32)
  const char* os = "windows";
#else
  const char* os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#else
  const char* arch = "unknown";
#endif
  return {os, arch, install_type_from_marker(marker)};
}

// One unsuitable endpoint rejects the whole configuration, not just that entry. The scheme is
// compared in lower case, so "HTTPS:" passes.
Status check_settings(const UpdateSettings& settings) {
  for (const auto& endpoint : settings.endpoints) {
    std::string scheme = endpoint.substr(0, endpoint.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (endpoint.find(':') == std::string::npos || scheme != "https")
      return Error{"The configured updater endpoint must use a secure protocol like `https`."};
  }
  if (settings.windows)
    if (auto m = install_mode(settings.windows->install_mode); !m) return Error{m.error()};
  return {};
}

// The names are case-sensitive: "Quiet" is refused, "quiet" accepted.
Result<InstallMode> install_mode(const std::string& name) {
  if (name == "basicUi") return InstallMode::BasicUi;
  if (name == "quiet") return InstallMode::Quiet;
  if (name == "passive") return InstallMode::Passive;
  return Error{"unknown variant `" + name + "`, expected one of `basicUi`, `quiet`, `passive`"};
}

// Fills the placeholders of an endpoint. The order matters: normalising first settles how braces
// are written, and the final check comes after the values are in, since a value can make a valid
// URL invalid. The version is encoded first; the other values go in as they are.
Result<std::string> expand_endpoint(const std::string& endpoint, const std::string& current_version,
                                    const std::string& target, const std::string& arch,
                                    const std::string& bundle_type) {
  auto url = normalise_url(endpoint);
  if (!url) return url;
  const std::string version = encode_version(current_version);
  std::string s = *url;
  const std::pair<const char*, const std::string*> kVars[] = {
      {"current_version", &version}, {"target", &target}, {"arch", &arch}, {"bundle_type", &bundle_type}};
  // Two passes because normalising leaves both forms: the encoded one in the path, the plain one
  // elsewhere. With target "linux", `/%7B%7Btarget%7D%7D` becomes `/linux` here and
  // `?t={{target}}` becomes `?t=linux` in the next pass.
  for (const auto& [name, value] : kVars) replace_all(s, std::string("%7B%7B") + name + "%7D%7D", *value);
  for (const auto& [name, value] : kVars) replace_all(s, std::string("{{") + name + "}}", *value);
  if (auto ok = check_url(s); !ok) return Error{ok.error()};
  return s;
}

// Asks the endpoints in order until one gives a valid manifest. A null pointer in a successful
// result means that there is nothing to install; an error means that the question could not be
// answered.
Result<std::shared_ptr<PendingUpdate>> check_for_update(HttpClient& http, const UpdateContext& ctx,
                                                        const CheckOptions& opt) {
  if (ctx.settings.endpoints.empty()) return Error{"Updater does not have any endpoints set."};
  // Headers and proxy are checked before the first request, so bad input from the caller is not
  // mistaken for an endpoint failure.
  for (const auto& [name, value] : opt.headers)
    if (auto s = check_header(name, value); !s) return Error{s.error()};
  if (opt.proxy)
    if (auto s = check_url(*opt.proxy); !s) return Error{s.error()};
  auto current = parse_version(ctx.current_version);
  if (!current) return Error{current.error()};

  Headers headers = opt.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
  // The default serves the URL and the fallback keys. `find_platform` gets the original option
  // instead, because a target that the caller named must match exactly.
  const std::string target = opt.target.value_or(ctx.facts.os);

  std::optional<std::string> last_error;
  std::optional<std::pair<UpdateManifest, ojson>> found;
  for (const auto& endpoint : ctx.settings.endpoints) {
    auto url = expand_endpoint(endpoint, current->str(), target, ctx.facts.arch, ctx.facts.install_type);
    // An endpoint that cannot be expanded ends the check; the next one is not tried.
    if (!url) return Error{url.error()};
    std::string body;
    HttpRequest req{*url, headers, opt.proxy, opt.timeout_ms, ctx.settings.ca_file};
    HttpOutcome out = http.get(req, [&](const HttpHead& head, std::string_view piece) {
      // Error pages are read but not kept; returning true lets the transfer run on.
      if (head.status >= 200 && head.status <= 299) body.append(piece);
      return true;
    });
    if (!out.answered) {
      last_error = out.error.value_or("no answer from " + *url);
      continue;
    }
    // 204 is a full answer, no update, so later endpoints are not asked.
    if (out.head.status == 204) return std::shared_ptr<PendingUpdate>{};
    // Another status moves on without a reason of its own. If no endpoint leaves one, the general
    // message after the loop is used.
    if (out.head.status < 200 || out.head.status > 299) continue;
    // Here the status was a success but the transfer broke, so the body may be cut short and must
    // not be parsed.
    if (out.error) return Error{*out.error};
    ojson raw;
    try {
      raw = ojson::parse(body);
    } catch (const std::exception& e) {
      // A body that is not JSON ends the check, whereas JSON that fails validation lets the next
      // endpoint try.
      return Error{"error decoding response body: " + std::string(e.what())};
    }
    auto manifest = validate_manifest(raw);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // Clears the reason left by an earlier endpoint; otherwise the test after the loop would turn
    // this success into an error.
    last_error.reset();
    found.emplace(std::move(*manifest), std::move(raw));
    break;
  }
  if (last_error) return Error{*last_error};
  if (!found) return Error{"Could not fetch a valid release JSON from the remote"};
  const auto& [manifest, raw] = *found;

  // With version 2.0.0 running and 1.9.0 on the feed, this is true if downgrades are allowed,
  // since the versions differ, and false otherwise. Equal versions give false either way.
  const bool update = opt.allow_downgrades ? !(manifest.version == *current)
                                           : compare(manifest.version, *current) > 0;
  auto keys = platform_keys(target, ctx.facts.arch, ctx.facts.install_type);
  // Looked up before the early return below, so a feed without this platform is an error even when
  // its version is not newer.
  auto entry = find_platform(manifest, opt.target, keys);
  if (!entry) return Error{entry.error()};
  if (!update) return std::shared_ptr<PendingUpdate>{};

  auto u = std::make_shared<PendingUpdate>();
  u->current_version = current->str();
  u->version = manifest.version.str();
  if (manifest.pub_date) {
    auto printed = format_rfc3339(*manifest.pub_date);
    if (!printed) return Error{"Failed to format date"};
    u->date = *printed;
  }
  u->notes = manifest.notes;
  u->raw = raw;
  u->download_url = entry->url;
  u->signature = entry->signature;
  u->target = target;
  // The caller's own headers, without the JSON `Accept` added above, so that the download can set
  // its own default.
  u->headers = opt.headers;
  u->proxy = opt.proxy;
  u->product_name = ctx.product_name;
  if (ctx.settings.windows) u->installer_args = ctx.settings.windows->installer_args;
  u->process_args = ctx.process_args;
  u->pubkey = ctx.settings.pubkey;
  if (ctx.settings.windows)
    if (auto m = install_mode(ctx.settings.windows->install_mode)) u->mode = *m;
  u->ca_file = ctx.settings.ca_file;
  return u;
}

// Builds what the page receives. A missing date or text is written as null, so the members are
// present in every summary; `rid` is the id for later commands.
ojson update_summary(std::uint32_t rid, const PendingUpdate& u) {
  ojson s = ojson::object();
  s["rid"] = rid;
  s["currentVersion"] = u.current_version;
  s["version"] = u.version;
  s["date"] = u.date ? ojson(*u.date) : ojson(nullptr);
  s["body"] = u.notes ? ojson(*u.notes) : ojson(nullptr);
  s["rawJson"] = u.raw;
  return s;
}

// Fetches the installer into memory and returns it after its signature has verified; on failure
// the caller gets no bytes. The timeout comes from this call, not from the record.
Result<std::vector<std::uint8_t>> download_update(HttpClient& http, const PendingUpdate& u,
                                                  const Headers& extra, std::optional<std::uint64_t> timeout_ms,
                                                  const EventSink& events) {
  Headers headers;
  // Headers of this call win over those of the record: a recorded "X-Token" is left out when
  // `extra` has "x-token".
  for (const auto& h : u.headers)
    if (!has_header(extra, h.first)) headers.push_back(h);
  headers.insert(headers.end(), extra.begin(), extra.end());
  for (const auto& [name, value] : headers)
    if (auto s = check_header(name, value); !s) return Error{s.error()};
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  const auto emit = [&](json event) {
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
    // Returning false stops the transfer, so an error page never reaches the buffer or the page's
    // progress.
    if (head.status < 200 || head.status > 299) return false;
    // "Started" goes out with the first piece, when the announced length is known. A body without
    // pieces therefore sends "Finished" alone.
    if (!started) {
      started = true;
      const auto length = parse_content_length(head.content_length);
      // One allocation when the size is announced, not a doubling series;
      // capped, since the announcement comes from the server.
      if (length) {
        // Reserving just saves copying, so a failed allocation is ignored and the buffer grows as
        // pieces arrive. An announced 5 GiB reserves 1 GiB.
        try {
          buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, std::uint64_t{1} << 30)));
        } catch (const std::bad_alloc&) {
        }
      }
      emit({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    }
    buffer.insert(buffer.end(), piece.begin(), piece.end());
    // The event carries the size of this piece, not a running total; the page has to add them up.
    emit({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return true;
  });
  // Tested before `out.error`, so that a transfer stopped because of its status is reported by
  // that status.
  if (out.answered && (out.head.status < 200 || out.head.status > 299))
    return Error{"`Download request failed with status: " + status_text(out.head.status) + "`"};
  if (out.error) return Error{*out.error};
  // Marks the end of the transfer, not acceptance: the signature is checked afterwards and may
  // still fail.
  emit({{"event", "Finished"}});
  if (auto s = verify_minisign(buffer, u.pubkey, u.signature); !s) return Error{s.error()};
  return buffer;
}

// Chooses by the content of the bytes, not by a name or URL. It writes files but starts nothing;
// the program and arguments go back to the caller for the hand-off.
Result<HandOff> prepare_install(const PendingUpdate& u, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& temp_dir) {
  switch (installer_kind(bytes)) {
    case InstallerKind::LinuxRun: {
      auto dir = make_temp_folder(temp_dir, u);
      if (!dir) return Error{dir.error()};
      const auto file = *dir / (u.product_name + "-" + u.version + "-installer.run");
      if (auto s = write_file(file, bytes, 0700); !s) return Error{s.error()};
      // By convention the first argument is the program itself, so the path appears twice and the
      // options follow it.
      HandOff h{file.string(), {file.string()}};
      for (auto& a : linux_installer_args(u.mode, u.process_args, u.installer_args)) h.argv.push_back(a);
      return h;
    }
    case InstallerKind::Zip: {
      auto dir = make_temp_folder(temp_dir, u);
      if (!dir) return Error{dir.error()};
      if (auto s = extract_zip(bytes, *dir); !s) return Error{s.error()};
      auto found = find_windows_installer(*dir);
      if (!found) return Error{found.error()};
      return Error{"this installer is for Windows and cannot be started on this system"};
    }
    case InstallerKind::Nsis:
    case InstallerKind::Msi:
      return Error{"this installer is for Windows and cannot be started on this system"};
    case InstallerKind::Unknown: break;
  }
  return Error{"invalid updater binary format"};
}

namespace {

// Held by the command closures through a shared pointer, which keeps the client alive while a pool
// job runs. `init` writes the context and the jobs read it without a lock, so it must not change
// once commands run.
struct SetState {
  UpdateContext context;
  std::shared_ptr<HttpClient> http;
};

// Tests the shape alone: a list of two-string pairs, kept in order with repeats. Names and values
// are checked later by `check_header`. Absent or null gives no headers.
Result<Headers> headers_arg(const Invocation& call) {
  auto it = call.args.find("headers");
  Headers out;
  if (it == call.args.end() || it->is_null()) return out;
  const Error bad{"invalid args `headers` for command `" + call.command +
                  "`: expected a sequence of [name, value] string pairs"};
  if (!it->is_array()) return bad;
  for (const auto& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return bad;
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

Result<std::optional<std::uint64_t>> timeout_arg(const Invocation& call) {
  auto it = call.args.find("timeout");
  if (it == call.args.end() || it->is_null()) return std::optional<std::uint64_t>{};
  // A JSON number can be held as signed or unsigned, so a signed one is accepted from zero up. -1
  // and 1.5 are refused.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
    return Error{"invalid args `timeout` for command `" + call.command + "`: expected a number of milliseconds"};
  return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
}

// Searches the webview's table, then the window's, then the application's. The first table that
// knows the id decides: if the object there has another type, the search ends with an error and
// does not go on.
template <class T>
Result<std::shared_ptr<T>> resource_arg(const Invocation& call, const std::string& key) {
  auto rid = u32_arg(call, key);
  if (!rid) return Error{rid.error()};
  for (ResourceTable* table : {call.resources.webview(call.caller.webview),
                               call.resources.window(call.caller.window), &call.resources.app()}) {
    if (!table) continue;
    auto object = table->get(*rid);
    if (!object) continue;
    // The cast shares ownership, so the object outlives its removal from the table for as long as
    // the caller holds it.
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) return Error{"The resource id " + std::to_string(*rid) + " is not of the expected type."};
    return typed;
  }
  return Error{"The resource id " + std::to_string(*rid) + " is invalid."};
}

// New objects go to the webview's table if it has one, which is also where `resource_arg` looks
// first.
ResourceTable& webview_table(const Invocation& call) {
  ResourceTable* t = call.resources.webview(call.caller.webview);
  return t ? *t : call.resources.app();
}

// Hands over to the installer; returns only when the platform refused.
Status install(HostServices& services, const PendingUpdate& u, std::span<const std::uint8_t> bytes) {
  auto hand_off = prepare_install(u, bytes, std::filesystem::temp_directory_path());
  if (!hand_off) return Error{hand_off.error()};
  return services.hand_off(hand_off->program, hand_off->argv);
}

}  // namespace

// Builds the command set. `services` is captured by reference and must outlive the set and its
// jobs; the client is owned through the shared state.
CommandSet updater_command_set(HostServices& services, std::shared_ptr<HttpClient> http) {
  auto state = std::make_shared<SetState>();
  state->http = std::move(http);
  CommandSet set{"updater", {}, {}};
  set.init = [state, &services](const HostConfig& config) -> Status {
    // Runs before anything is stored, so refused settings never reach the shared context.
    if (auto s = check_settings(config.updater); !s) return s;
    state->context.settings = config.updater;
    state->context.product_name = config.product_name;
    state->context.current_version = config.version;
    state->context.facts = build_facts();
    state->context.process_args = services.process_args();
    return {};
  };

  set.commands["check"] = [state](Invocation& call) {
    CheckOptions opt;
    auto headers = headers_arg(call);
    if (!headers) return call.respond.reject(headers.error());
    opt.headers = std::move(*headers);
    auto timeout = timeout_arg(call);
    if (!timeout) return call.respond.reject(timeout.error());
    opt.timeout_ms = *timeout;
    auto proxy = optional_string_arg(call, "proxy");
    if (!proxy) return call.respond.reject(proxy.error());
    opt.proxy = *proxy;
    auto target = optional_string_arg(call, "target");
    if (!target) return call.respond.reject(target.error());
    opt.target = *target;
    if (auto it = call.args.find("allowDowngrades"); it != call.args.end() && !it->is_null()) {
      if (!it->is_boolean())
        return call.respond.reject("invalid args `allowDowngrades` for command `check`: expected a boolean");
      opt.allow_downgrades = it->get<bool>();
    }
    // Found before the job is queued, because the job does not capture `call`, which belongs to
    // the caller. What the job needs is copied or moved into its captures.
    ResourceTable* table = &webview_table(call);
    call.pool.submit([state, opt = std::move(opt), table, respond = call.respond] {
      auto found = check_for_update(*state->http, state->context, opt);
      if (!found) return respond.reject(found.error());
      // Null tells the page that there is no update; a found one is stored first, since the
      // summary carries its id.
      if (!*found) return respond.resolve(nullptr);
      const std::uint32_t rid = table->add(*found);
      respond.resolve(update_summary(rid, **found));
    });
  };

  // The shared body of `download` and `download_and_install`; the flag decides whether the
  // verified bytes are stored or installed directly.
  const auto start_download = [state, &services](Invocation& call, bool and_install) {
    auto update = resource_arg<PendingUpdate>(call, "rid");
    if (!update) return call.respond.reject(update.error());
    auto channel = channel_arg(call, "onEvent");
    if (!channel) return call.respond.reject(channel.error());
    auto headers = headers_arg(call);
    if (!headers) return call.respond.reject(headers.error());
    auto timeout = timeout_arg(call);
    if (!timeout) return call.respond.reject(timeout.error());
    ResourceTable* table = &webview_table(call);
    // A copy: the record in the table stays usable.
    auto copy = std::make_shared<PendingUpdate>(**update);
    call.pool.submit([state, &services, copy, channel = *channel, headers = std::move(*headers),
                      timeout = *timeout, table, and_install, respond = call.respond] {
      auto bytes = download_update(*state->http, *copy, headers, timeout,
                                   [&channel](json e) { channel->send(std::move(e)); });
      if (!bytes) return respond.reject(bytes.error());
      if (!and_install) {
        auto held = std::make_shared<DownloadedBytes>();
        held->bytes = std::move(*bytes);
        // The page gets just the id, and passes it to `install` as `bytesRid`.
        return respond.resolve(table->add(held));
      }
      if (auto s = install(services, *copy, *bytes); !s) return respond.reject(s.error());
    });
  };
  set.commands["download"] = [start_download](Invocation& call) { start_download(call, false); };
  set.commands["download_and_install"] = [start_download](Invocation& call) { start_download(call, true); };

  set.commands["install"] = [&services](Invocation& call) {
    auto update = resource_arg<PendingUpdate>(call, "updateRid");
    if (!update) return call.respond.reject(update.error());
    auto bytes = resource_arg<DownloadedBytes>(call, "bytesRid");
    if (!bytes) return call.respond.reject(bytes.error());
    // Dereferenced without a test because `resource_arg` has already read the same argument
    // successfully.
    const auto bytes_rid = *u32_arg(call, "bytesRid");
    ResourceTable* table = &webview_table(call);
    // The job holds shared pointers to both objects, so they stay alive even if their ids are
    // removed from the tables while it waits.
    call.pool.submit([&services, update = *update, held = *bytes, bytes_rid, table, respond = call.respond] {
      auto hand_off = prepare_install(*update, held->bytes, std::filesystem::temp_directory_path());
      if (!hand_off) return respond.reject(hand_off.error());
      if (auto s = services.hand_off(hand_off->program, hand_off->argv); !s) return respond.reject(s.error());
      // The installer has them now; after a failure they stay for another try.
      table->take(bytes_rid);
    });
  };
  return set;
}

}  // namespace tavrilon::updater
