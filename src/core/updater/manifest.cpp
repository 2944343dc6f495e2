/*
 * Turns the parsed release JSON into a typed `UpdateManifest` and picks from it the download for
 * one build. `validate_manifest` works from the top down and stops at the first bad member, so its
 * caller gets either a complete manifest or one reason. It fills one of two forms, a platform map
 * or a single flat entry, and `find_platform` relies on that. The keys for its lookup come from
 * `platform_keys`.
 */
#include "core/updater/manifest.hpp"

#include <curl/curl.h>

namespace tavrilon::updater {
namespace {

// Names a JSON value's type for an error text, with the value itself for scalars: the number 5
// gives "integer `5`", while arrays and objects give just their kind.
std::string kind(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case ojson::value_t::number_float: return "floating point `" + v.dump() + "`";
    // The `replace` handler matters here: with the default strict one, `dump` throws on invalid
    // UTF-8, and building an error message would itself fail.
    case ojson::value_t::string: return "string " + v.dump(-1, ' ', false, ojson::error_handler_t::replace);
    case ojson::value_t::array: return "sequence";
    case ojson::value_t::object: return "map";
    default: return "value";
  }
}

Error wrong_type(const ojson& v, const std::string& expected) {
  return Error{"invalid type: " + kind(v) + ", expected " + expected};
}

// A present, non-null member; null counts as absent.
const ojson* present(const ojson& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Has three outcomes: an error for a wrong type, an empty optional for an absent or null member,
// and the text. Callers therefore test the result first and the optional inside it second.
Result<std::optional<std::string>> optional_text(const ojson& obj, const char* key) {
  const ojson* v = present(obj, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(*v, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

// Uses `find` and not `present`, so a null `url` is reported as "invalid type: null, expected a
// string" and not as a missing field.
Result<PlatformEntry> platform_entry(const ojson& v) {
  if (!v.is_object()) return wrong_type(v, "struct ReleaseManifestPlatform");
  PlatformEntry e;
  auto url = v.find("url");
  if (url == v.end()) return Error{"missing field `url`"};
  if (!url->is_string()) return wrong_type(*url, "a string");
  e.url = url->get<std::string>();
  if (auto s = check_url(e.url); !s) return Error{s.error()};
  auto sig = v.find("signature");
  if (sig == v.end()) return Error{"missing field `signature`"};
  if (!sig->is_string()) return wrong_type(*sig, "a string");
  e.signature = sig->get<std::string>();
  return e;
}

}  // namespace

// Tests syntax without connecting. `CURLU_NON_SUPPORT_SCHEME` lets through schemes that this
// libcurl cannot transfer, so a caller that needs a certain scheme has to test for it separately.
// A text with no scheme fails, since no flag asks libcurl to guess one.
Status check_url(const std::string& text) {
  CURLU* u = curl_url();
  if (!u) return Error{"out of memory"};
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error{std::string("invalid URL `") + text + "`: " + curl_url_strerror(rc)};
  return {};
}

Result<UpdateManifest> validate_manifest(const ojson& raw) {
  if (!raw.is_object()) return wrong_type(raw, "struct RemoteRelease");
  UpdateManifest m;
  const ojson* version = present(raw, "version");
  const ojson* name = present(raw, "name");
  if (version && name) return Error{"the fields `version` and `name` cannot both be set"};
  if (!version && !name) return Error{"missing field `version`"};
  const ojson& v = version ? *version : *name;
  if (!v.is_string()) return wrong_type(v, "a string");
  std::string text = v.get<std::string>();
  // Drops every leading `v`: "v1.4.0" and "vv1.4.0" both become "1.4.0". A text of nothing but `v`
  // has no other character to find, so it is emptied and goes to `parse_version` as an empty
  // string.
  text.erase(0, text.find_first_not_of('v') == std::string::npos ? text.size() : text.find_first_not_of('v'));
  auto parsed = parse_version(text);
  if (!parsed) return Error{parsed.error()};
  m.version = std::move(*parsed);

  auto notes = optional_text(raw, "notes");
  if (!notes) return Error{notes.error()};
  m.notes = std::move(*notes);

  auto date = optional_text(raw, "pub_date");
  if (!date) return Error{date.error()};
  // `*date` is the optional inside the result and `**date` the text, so an absent date leaves
  // `pub_date` empty while a malformed one rejects the manifest.
  if (*date) {
    auto t = parse_rfc3339(**date);
    if (!t) return Error{"invalid value for `pub_date`: " + t.error()};
    m.pub_date = *t;
  }

  // When `platforms` is present, a top-level `url` or `signature` is not looked at. An empty
  // object passes here and fails later, in the lookup.
  if (const ojson* platforms = present(raw, "platforms")) {
    if (!platforms->is_object()) return wrong_type(*platforms, "a map");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto e = platform_entry(value);
      // One bad entry rejects the whole manifest, even if it belongs to a platform other than the
      // running one.
      if (!e) return Error{e.error()};
      entries[key] = std::move(*e);
    }
    m.platforms = std::move(entries);
  } else {
    auto url = optional_text(raw, "url");
    if (!url) return Error{url.error()};
    if (!*url) return Error{"the `url` field was not set on the updater response"};
    if (auto s = check_url(**url); !s) return Error{s.error()};
    auto sig = optional_text(raw, "signature");
    if (!sig) return Error{sig.error()};
    if (!*sig) return Error{"the `signature` field was not set on the updater response"};
    m.flat = PlatformEntry{**url, **sig};
  }
  return m;
}

// For "linux", "x86_64" and "deb" this gives "linux-x86_64-deb", then "linux-x86_64"; with
// "unknown" just the second.
std::vector<std::string> platform_keys(const std::string& os, const std::string& arch,
                                       const std::string& install_type) {
  std::vector<std::string> keys;
  if (install_type != "unknown") keys.push_back(os + "-" + arch + "-" + install_type);
  keys.push_back(os + "-" + arch);
  return keys;
}

Result<PlatformEntry> find_platform(const UpdateManifest& m, const std::optional<std::string>& target,
                                    const std::vector<std::string>& fallback_keys) {
  // A flat manifest answers for whatever target was asked. Past this line `platforms` is
  // dereferenced unchecked, which holds for manifests built by `validate_manifest`.
  if (m.flat) return *m.flat;
  const auto& entries = *m.platforms;
  // An explicit target is matched exactly, with no fall back to the build's own keys.
  if (target) {
    auto it = entries.find(*target);
    if (it == entries.end())
      return Error{"the platform `" + *target + "` was not found in the response `platforms` object"};
    return it->second;
  }
  for (const auto& key : fallback_keys)
    if (auto it = entries.find(key); it != entries.end()) return it->second;
  std::string list = "[";
  for (std::size_t i = 0; i < fallback_keys.size(); ++i)
    list += (i ? ", \"" : "\"") + fallback_keys[i] + "\"";
  list += "]";
  return Error{"None of the fallback platforms `" + list + "` were found in the response `platforms` object"};
}

}  // namespace tavrilon::updater
