/*
 * Downloads an installer into memory, hashes it on the way and returns it only after its signature
 * and signed version have been checked. The receiving callback enforces the size limits, reports
 * progress and stops the transfer by returning false, leaving the reason in `refused`. Once the
 * transfer is over, the outcome is judged from the most specific cause to the most general. The
 * signature's comment is then compared with the offered version, so that a validly signed
 * installer of another release is not accepted in its place.
 */
#include "core/updater/download.hpp"

#include <algorithm>
#include <cctype>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "core/updater/minisign.hpp"

namespace tavrilon::updater {
namespace {

// Exact on purpose: 3145728 gives "3 MiB" but 3145729 gives "3145729 bytes", so a size just over a
// limit does not read the same as the limit.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The installer's buffer is filled once, front to back: 2 MiB pages where
// the system has them cost one fault where 4 KiB pages cost 512, which took
// a good part of a large download's time.
void ask_for_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
  constexpr std::uintptr_t kLarge = 2u << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // Only whole 2 MiB blocks inside the buffer are named: the start is rounded up and the end down.
  // A 6 MiB buffer at address 3 MiB gives the range from 4 to 8 MiB; a small one may give none.
  // The call is a hint, so its result is not needed.
  const auto start = (at + kLarge - 1) & ~(kLarge - 1);
  const auto end = (at + size) & ~(kLarge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// Compares as unsigned char, because `std::tolower` is undefined for negative values.
bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

// Splits the comment at blanks and reads the second word as a version, provided the first is the
// product name in any letter case. For the product "Demo", "demo v1.2.0 x64" gives 1.2.0; a
// comment of any other shape gives nothing.
std::optional<Version> signed_version(std::string_view comment, const std::string& product) {
  std::vector<std::string_view> words;
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = std::min(comment.find_first_of(" \t"), comment.size());
    words.push_back(comment.substr(0, end));
    comment.remove_prefix(end);
  }
  if (words.size() < 2 || !same_word(words[0], product)) return std::nullopt;
  std::string_view text = words[1];
  while (text.starts_with('v')) text.remove_prefix(1);
  auto version = parse_version(std::string(text));
  if (!version) return std::nullopt;
  return *version;
}

// A named version must equal the offered one, whether it is older or newer. A comment that names
// none passes only for offers up to `kLastReleaseWithoutSignedVersion`.
Status check_signed_version(std::string_view comment, const std::string& product, const std::string& offered) {
  auto wanted = parse_version(offered);
  if (!wanted) return Error{wanted.error()};
  if (auto named = signed_version(comment, product)) {
    if (*named == *wanted) return {};
    return Error{"The installer is signed as release " + named->str() + ", but the feed offered it as release " +
                 wanted->str()};
  }
  if (compare(*wanted, *parse_version(kLastReleaseWithoutSignedVersion)) <= 0) return {};
  return Error{"The installer's signature names no release version, which only releases up to " +
               std::string(kLastReleaseWithoutSignedVersion) + " may leave out; the feed offered it as release " +
               wanted->str()};
}

Result<std::vector<std::uint8_t>> download_update(HttpClient& http, const PendingUpdate& u,
                                                  const Headers& extra, std::optional<std::uint64_t> timeout_ms,
                                                  const EventSink& events) {
  // A header in `extra` replaces the stored one of the same name instead of being sent beside it.
  Headers headers;
  for (const auto& h : u.headers)
    if (!has_header(extra, h.first)) headers.push_back(h);
  headers.insert(headers.end(), extra.begin(), extra.end());
  // Checked after merging, so that both sources are covered before a request is made.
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
  Prehash hash;
  bool started = false;
  std::optional<std::uint64_t> length;
  std::optional<std::string> refused;
  HttpRequest req{u.download_url, headers, u.proxy, timeout_ms, u.ca_file, u.stall_ms};
  HttpOutcome out = http.get(req, [&](const HttpHead& head, std::string_view piece) {
    // Stops at an unsuccessful status without setting `refused`; the status is reported after the
    // transfer.
    if (head.status < 200 || head.status > 299) return false;
    if (!started) {
      started = true;
      length = parse_content_length(head.content_length);
      // Refused before a byte is kept when the announcement is too large;
      // otherwise one allocation of the announced size, not a doubling series.
      if (length && *length > u.max_installer_bytes) {
        refused = "The installer is " + size_text(*length) + ", more than this build accepts (" +
                  size_text(u.max_installer_bytes) + ")";
        return false;
      }
      if (length) {
        try {
          // The total is held to the announced length below, so the buffer does not grow past this
          // reservation and the pages asked for stay in use.
          buffer.reserve(static_cast<std::size_t>(*length));
          ask_for_large_pages(buffer.data(), buffer.capacity());
        } catch (const std::bad_alloc&) {
          refused = "There is not enough memory for the installer (" + size_text(*length) + ")";
          return false;
        }
      }
      emit({{"event", "Started"}, {"data", {{"contentLength", length ? ojson(*length) : ojson(nullptr)}}}});
    }
    // Worked out before the piece is stored, so a piece that would break a limit is neither kept
    // nor hashed.
    const std::uint64_t total = buffer.size() + piece.size();
    if (length && total > *length) {
      refused = "The server sent more than the " + size_text(*length) + " it announced for the installer";
      return false;
    }
    // This is the bound that counts when no length was announced.
    if (total > u.max_installer_bytes) {
      refused = "The installer is larger than this build accepts (" + size_text(u.max_installer_bytes) + ")";
      return false;
    }
    // As bytes, not chars: a char range is copied into the vector one byte
    // at a time, a quarter of the download's time for a large installer.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    buffer.insert(buffer.end(), bytes, bytes + piece.size());
    // Hashed as it arrives, which spares a second pass over the finished buffer.
    hash.add({bytes, piece.size()});
    emit({{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return true;
  });
  // Comes first because stopping the transfer from the callback can itself show up as a transfer
  // error, which would hide the actual reason. The status goes before `out.error` for the same
  // cause.
  if (refused) return Error{*refused};
  if (out.answered && (out.head.status < 200 || out.head.status > 299))
    return Error{"`Download request failed with status: " + status_text(out.head.status) + "`"};
  if (out.error) return Error{*out.error};
  // Tells the page that the bytes have arrived, not that the installer was accepted: the checks
  // below can still fail.
  emit({{"event", "Finished"}});
  const auto digest = hash.digest();
  auto comment = verified_trusted_comment(buffer, u.pubkey, u.signature, &digest);
  if (!comment) return Error{comment.error()};
  // The version is read from the comment only after the signature check has succeeded.
  if (auto s = check_signed_version(*comment, u.product_name, u.version); !s) return Error{s.error()};
  return buffer;
}

}  // namespace tavrilon::updater
