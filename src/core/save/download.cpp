/*
 * Saves one HTTP answer as a file in the chosen folder, so that the final name appears only once
 * the content is complete. The data is streamed into a randomly named temporary file in the same
 * folder, and the HTTP callback notes in local variables why it stopped. After the transfer those
 * notes, the stop flag and the announced size are checked in turn; then the file is closed and
 * moved to its final name. A guard object removes the temporary file on every return before that
 * move succeeds.
 */
#include "core/save/download.hpp"

#include <array>

#include "core/os/os.hpp"

namespace tavrilon::save {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A full disk and a refused write have fixed texts the person can act on; anything else carries
// the system's message, path included.
std::string problem_text(const os::FileStatus& status) {
  switch (status.problem) {
    case os::FileProblem::disk_full:
      return kDiskFullText;
    case os::FileProblem::denied:
      return kDeniedText;
    default:
      return std::string(kWriteText) + ": " + status.message;
  }
}

// Eight random bytes give 16 digits, high half first: 0xA7 becomes "a7".
std::string random_hex() {
  std::array<unsigned char, 8> bytes{};
  os::secure_random(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A temporary file of its own in `folder`.
Result<std::pair<os::OutputFile, fs::path>> temporary_in(const fs::path& folder) {
  for (int attempt = 0;; ++attempt) {
    const fs::path path = folder / os::path_from_utf8(std::string(kTemporaryPrefix) + random_hex() +
                                                      std::string(kTemporarySuffix));
    os::FileStatus status;
    os::OutputFile file = os::OutputFile::create(path, status);
    if (status) return std::pair{std::move(file), path};
    // Only a name already taken is worth another try, and after nine names (attempts 0 to 8) that
    // is given up too. A full disk or a denied folder fails at once.
    if (status.problem != os::FileProblem::exists || attempt == 8) return Error{problem_text(status)};
  }
}

// Why the transfer itself failed, for the person.
std::string transfer_text(const updater::HttpOutcome& out, std::uint64_t received,
                          std::optional<std::uint64_t> announced) {
  // The order matters: a deliberate stop or the program closing is named before the technical
  // causes, so the person does not read about a network fault they did not have. A cut-off answer
  // without an announced size has no numbers to show and gets the network text.
  if (out.stopped) return kStoppedText;
  if (updater::transfers_cancelled()) return kClosingText;
  if (out.stalled) return kStalledText;
  if (out.cut_short && announced)
    return std::string(kSizeText) + " (收到 " + std::to_string(received) + " 字节, 应为 " +
           std::to_string(*announced) + " 字节), 文件没有保存";
  return kNetworkText;
}

}  // namespace

Result<Saved> save_download(updater::HttpClient& http, const SaveRequest& request, const ProgressFn& progress) {
  auto temp = temporary_in(request.folder);
  if (!temp) return Error{temp.error()};
  os::OutputFile& file = temp->first;
  const fs::path& temp_path = temp->second;
  // From here on every way out that is not success removes the file.
  struct Discard {
    os::OutputFile& file;
    const fs::path& path;
    // Set only after the move, when the temporary name no longer exists.
    bool keep = false;
    ~Discard() {
      if (keep) return;
      // The file has to be closed before it is removed: it was opened without delete sharing, so
      // Windows would refuse to delete it while the handle is open.
      if (file.is_open()) (void)file.close(false);
      os::remove_file(path);
    }
  } discard{file, temp_path};

  updater::HttpRequest get;
  get.url = request.url;
  get.plain_http = true;
  get.stop = request.stop;
  get.ca_file = request.ca_file;
  Progress seen;
  std::optional<os::FileStatus> write_failure;
  std::optional<long> refused_status;
  bool began = false;
  Clock::time_point told{};
  // Each `false` first records its reason outside the callback. The reasons are looked at before
  // out.error, so a full disk is not reported as a network failure.
  const updater::HttpOutcome out = http.get(get, [&](const updater::HttpHead& head, std::string_view piece) {
    if (!began) {
      began = true;
      // Tested on the first piece, before any write, so the body of an error answer never reaches
      // the file.
      if (head.status < 200 || head.status > 299) {
        refused_status = head.status;
        return false;
      }
      seen.total = updater::parse_content_length(head.content_length);
      if (progress) progress(seen);
      told = Clock::now();
    }
    if (auto s = file.write(piece); !s) {
      write_failure = s;
      return false;
    }
    seen.received += piece.size();
    // Limits reports to one per kProgressEvery, however small the pieces are; `told` was first set
    // when the answer began.
    if (progress && Clock::now() - told >= kProgressEvery) {
      progress(seen);
      told = Clock::now();
    }
    return true;
  });
  // An answer with an empty body calls no piece.
  if (!began && out.answered && !out.error) {
    if (out.head.status < 200 || out.head.status > 299) refused_status = out.head.status;
    seen.total = updater::parse_content_length(out.head.content_length);
  }
  if (write_failure) return Error{problem_text(*write_failure)};
  if (refused_status)
    return Error{std::string(kStatusText) + " (" + updater::status_text(*refused_status) + "), 文件没有保存"};
  if (out.error) return Error{transfer_text(out, seen.received, seen.total)};
  // The flag may be set after the last piece arrived, when the transfer itself ended well; the
  // save is still dropped.
  if (request.stop && request.stop->load()) return Error{kStoppedText};
  // Catches a body that ended without an error but with the wrong length: 900 bytes received of
  // 1000 announced is refused. Without an announced size there is nothing to compare.
  if (seen.total && *seen.total != seen.received)
    return Error{std::string(kSizeText) + " (收到 " + std::to_string(seen.received) + " 字节, 应为 " +
                 std::to_string(*seen.total) + " 字节), 文件没有保存"};
  std::error_code no_file;
  // Decides only whether to flush. An error while looking counts as "no such file".
  const bool replacing = request.replace && fs::exists(request.folder / os::path_from_utf8(request.name(1)), no_file);
  // Must come before the move, since Windows will not rename the file while this handle is open. A
  // write error that shows only at closing is still caught here.
  if (auto s = file.close(request.sync && replacing); !s) return Error{problem_text(s)};
  if (progress) progress(seen);

  // The move itself tests whether a name is free, which leaves no gap between looking and taking
  // it. If names 1 and 2 exist, the third pass succeeds. With `replace` there is a single pass, as
  // any failure returns.
  for (unsigned n = 1;; ++n) {
    const std::string name = request.name(n);
    const fs::path target = request.folder / os::path_from_utf8(name);
    const os::FileStatus moved = os::move_file(temp_path, target, request.replace);
    if (moved) {
      discard.keep = true;
      return Saved{target, name, seen.received};
    }
    if (request.replace || moved.problem != os::FileProblem::exists) return Error{problem_text(moved)};
    if (n >= 9999) return Error{kNoNameText};
  }
}

}  // namespace tavrilon::save
