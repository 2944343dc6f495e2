/*
 * Turns each configured endpoint into a concrete URL, fetches a release manifest from it and
 * builds a `PendingUpdate` when the release suits this build. Endpoints are tried in order until
 * one gives a valid manifest; some failures move on to the next endpoint, others end the check. A
 * null result means that there is no update, while an error means that the question could not be
 * answered. The pending update carries copies of the settings and options that the later download
 * needs, so it does not depend on the context.
 */
#include "core/updater/check.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace tavrilon::updater {
namespace {

// Percent-encodes control bytes, non-ASCII bytes and "+", which many servers read as a space in a
// query: "1.2.0+5" becomes "1.2.0%2B5".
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
// expanded again. `from` must not be empty.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

Result<std::string> normalise_url(const std::string& text) {
  CURLU* u = curl_url();
  if (!u) return Error{"out of memory"};
  // The flag lets schemes that libcurl cannot fetch parse here; `expand_endpoint` passes the
  // finished text to `check_url`.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return Error{std::string("invalid URL `") + text + "`: " + curl_url_strerror(rc)};
  }
  char* out = nullptr;
  rc = curl_url_get(u, CURLUPART_URL, &out, 0);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error{std::string("invalid URL `") + text + "`: " + curl_url_strerror(rc)};
  std::string s(out);
  curl_free(out);
  // Braces in the path are percent-encoded in the normalised form.
  const auto scheme = s.find("://");
  // Starts behind "://", so that the slashes before the host are not taken for the path.
  const auto path_start = s.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path_start != std::string::npos) {
    // `npos` is the largest value, so the minimum is whichever of "?" and "#" comes first, or
    // `npos` when there is neither.
    const auto path_end = std::min(s.find('?', path_start), s.find('#', path_start));
    std::string path = s.substr(path_start, path_end == std::string::npos ? std::string::npos : path_end - path_start);
    replace_all(path, "{", "%7B");
    replace_all(path, "}", "%7D");
    s = s.substr(0, path_start) + path + (path_end == std::string::npos ? "" : s.substr(path_end));
  }
  return s;
}

}  // namespace

Result<std::string> expand_endpoint(const std::string& endpoint, const std::string& current_version,
                                    const std::string& target, const std::string& arch,
                                    const std::string& bundle_type) {
  auto url = normalise_url(endpoint);
  if (!url) return url;
  const std::string version = encode_version(current_version);
  std::string s = *url;
  const std::pair<const char*, const std::string*> kVars[] = {
      {"current_version", &version}, {"target", &target}, {"arch", &arch}, {"bundle_type", &bundle_type}};
  // Two passes, because normalising encodes the braces in the path while those in the query may
  // remain. With the target "linux" and the version "1.2.0", "/{{target}}?v={{current_version}}"
  // is by now "/%7B%7Btarget%7D%7D?v={{current_version}}" and ends as "/linux?v=1.2.0".
  for (const auto& [name, value] : kVars) replace_all(s, std::string("%7B%7B") + name + "%7D%7D", *value);
  for (const auto& [name, value] : kVars) replace_all(s, std::string("{{") + name + "}}", *value);
  // Checked after the values are filled in, since they too can change the URL.
  if (auto ok = check_url(s); !ok) return Error{ok.error()};
  return s;
}

Result<std::shared_ptr<PendingUpdate>> check_for_update(HttpClient& http, const UpdateContext& ctx,
                                                        const CheckOptions& opt) {
  if (ctx.settings.endpoints.empty()) return Error{"Updater does not have any endpoints set."};
  for (const auto& [name, value] : opt.headers)
    if (auto s = check_header(name, value); !s) return Error{s.error()};
  if (opt.proxy)
    if (auto s = check_url(*opt.proxy); !s) return Error{s.error()};
  auto current = parse_version(ctx.current_version);
  if (!current) return Error{current.error()};

  Headers headers = opt.headers;
  // Added to the local copy only. The pending update keeps the caller's own headers, so that the
  // download can choose a different default.
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
  const std::string target = opt.target.value_or(ctx.facts.os);

  std::optional<std::string> last_error;
  std::optional<std::pair<UpdateManifest, ojson>> found;
  for (const auto& endpoint : ctx.settings.endpoints) {
    auto url = expand_endpoint(endpoint, current->str(), target, ctx.facts.arch, ctx.facts.install_type);
    if (!url) return Error{url.error()};
    std::string body;
    bool too_large = false;
    HttpRequest req{*url, headers, opt.proxy, opt.timeout_ms, ctx.settings.ca_file, ctx.settings.stall_ms};
    HttpOutcome out = http.get(req, [&](const HttpHead& head, std::string_view piece) {
      // The body of an unsuccessful answer is read but not kept; the status is judged after the
      // transfer.
      if (head.status < 200 || head.status > 299) return true;
      const auto announced = parse_content_length(head.content_length);
      // The announced length allows an early refusal; the running total covers an answer that
      // announces none.
      if ((announced && *announced > kMaxManifestBytes) || body.size() + piece.size() > kMaxManifestBytes) {
        too_large = true;
        return false;
      }
      body.append(piece);
      return true;
    });
    // A manifest is a few hundred bytes; one without end is not read into
    // memory, and ends the check like a body that is not JSON.
    if (too_large) return Error{"The release manifest from " + *url + " is larger than 1 MiB"};
    if (!out.answered) {
      // Remembered and reported only if no later endpoint gives a valid manifest.
      last_error = out.error.value_or("no answer from " + *url);
      continue;
    }
    // "No content" is a definite answer: no update, and the remaining endpoints are not asked.
    if (out.head.status == 204) return std::shared_ptr<PendingUpdate>{};
    // Sets no error of its own, so if every endpoint answers like this the general message below
    // is returned.
    if (out.head.status < 200 || out.head.status > 299) continue;
    if (out.error) return Error{*out.error};
    ojson raw;
    try {
      raw = ojson::parse(body);
    } catch (const std::exception& e) {
      // A body that is not JSON ends the check, whereas JSON that is no valid manifest, below,
      // moves on to the next endpoint.
      return Error{"error decoding response body: " + std::string(e.what())};
    }
    auto manifest = validate_manifest(raw);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // Clears the failures of earlier endpoints, which would otherwise be returned after the loop.
    last_error.reset();
    found.emplace(std::move(*manifest), std::move(raw));
    break;
  }
  if (last_error) return Error{*last_error};
  if (!found) return Error{"Could not fetch a valid release JSON from the remote"};
  const auto& [manifest, raw] = *found;

  // With 1.4.0 installed, a manifest for 1.3.0 counts only if downgrades are allowed, one for
  // 1.5.0 counts either way, and one for 1.4.0 in neither case.
  const bool update = opt.allow_downgrades ? !(manifest.version == *current)
                                           : compare(manifest.version, *current) > 0;
  auto keys = platform_keys(target, ctx.facts.arch, ctx.facts.install_type);
  // Looked up before `update` is considered, so a manifest without an entry for this platform is
  // an error even when its version is not newer.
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
  u->headers = opt.headers;
  u->proxy = opt.proxy;
  u->product_name = ctx.product_name;
  if (ctx.settings.windows) u->installer_args = ctx.settings.windows->installer_args;
  u->process_args = ctx.process_args;
  u->pubkey = ctx.settings.pubkey;
  // `mode` keeps its default when there are no Windows settings or `install_mode` yields nothing
  // for the configured value.
  if (ctx.settings.windows)
    if (auto m = install_mode(ctx.settings.windows->install_mode)) u->mode = *m;
  u->ca_file = ctx.settings.ca_file;
  u->max_installer_bytes = ctx.settings.max_installer_bytes;
  u->stall_ms = ctx.settings.stall_ms;
  return u;
}

ojson update_summary(std::uint32_t rid, const PendingUpdate& u) {
  ojson s = ojson::object();
  s["rid"] = rid;
  s["currentVersion"] = u.current_version;
  s["version"] = u.version;
  // An absent date or text is sent as null, so the keys are present in every summary.
  s["date"] = u.date ? ojson(*u.date) : ojson(nullptr);
  s["body"] = u.notes ? ojson(*u.notes) : ojson(nullptr);
  s["rawJson"] = u.raw;
  return s;
}

}  // namespace tavrilon::updater
