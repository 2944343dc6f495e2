/*
 * Turns URI lists and clipboard offers into a picture with its name, type and bytes, or a record
 * of why the bytes are absent. Dropped or copied text is first split into URIs; first_picture then
 * maps them to local paths, picks candidates by file extension and reads the first real file.
 * Pictures that arrive as raw bytes skip those steps and only get a made-up name and the size
 * check. Bytes are present only when the result is neither too big nor unreadable. Nothing is kept
 * between calls.
 */
#include "linux/handed_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace tavrilon::gtk {
namespace {

std::string_view trim(std::string_view s) {
  // The carriage return matters: the callers split at the line feed only, so a CRLF list leaves
  // one at the end of each line.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only and independent of the locale; bytes of multi-byte characters pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  // The size check must come first, as this form of std::equal would otherwise read past the end
  // of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Returns -1 for anything that is not a hex digit, so callers must check before combining two
// digits.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Invalid UTF-8 (a name in another encoding) becomes U+FFFD, as the page
// could not hold it otherwise.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xE4 >> 4 is 0xE, so 3. A stray continuation byte
    // such as 0x80 gives 0 and is invalid.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
    if (ok && n > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are invalid too.
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      if (n == 2) ok = c >= 0xC2;
      if (n == 3) ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      if (n == 4) ok = !(c == 0xF0 && c1 < 0x90) && c <= 0xF4 && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text after a broken sequence survives: 0xE4 followed by
      // "a" becomes U+FFFD and "a".
      ++i;
    }
  }
  return out;
}

HandedFile named(std::string name, std::string type) {
  HandedFile f;
  f.name = std::move(name);
  f.type = std::move(type);
  return f;
}

HandedFile unreadable(std::string name, std::string type, int error) {
  HandedFile f = named(std::move(name), std::move(type));
  f.state = HandedFile::State::unreadable;
  f.failure = std::generic_category().message(error);
  return f;
}

// Tells first_picture whether to go on: not_a_file moves to the next URI, while file ends the
// search even when reading failed.
enum class Opened { file, not_a_file };

// Reads the file the way the page would have: the picture whole, or its size
// when it is over the limit.
std::pair<Opened, HandedFile> read_picture(const std::string& path, std::string name,
                                           std::string type, std::uint64_t limit) {
  // Only regular files are opened at all: opening a device can do things.
  // The check is made again on what was opened, and the open does not block
  // on a pipe that took a file's place meanwhile.
  struct stat st{};
  // A failing stat is not handled here; the open below then fails too, as for a missing file, and
  // supplies the error text.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {Opened::not_a_file, {}};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {Opened::file, unreadable(std::move(name), std::move(type), errno)};
  if (fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    return {Opened::file, unreadable(std::move(name), std::move(type), error)};
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return {Opened::not_a_file, {}};
  }
  HandedFile f = named(std::move(name), std::move(type));
  f.size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly the limit is still accepted. This check also bounds the reserve below.
  if (f.size > limit) {
    close(fd);
    f.state = HandedFile::State::too_big;
    return {Opened::file, std::move(f)};
  }
  // The file may change while it is read: what counts is what was read.
  std::array<std::uint8_t, 64 * 1024> chunk;
  f.bytes.reserve(f.size);
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return {Opened::file, unreadable(std::move(f.name), std::move(f.type), error)};
    }
    if (n == 0) break;
    f.bytes.insert(f.bytes.end(), chunk.begin(), chunk.begin() + n);
    // The file grew past the limit after fstat. The size reported is then what was read so far,
    // not necessarily the whole file.
    if (f.bytes.size() > limit) {
      close(fd);
      f.state = HandedFile::State::too_big;
      f.size = f.bytes.size();
      f.bytes = {};
      return {Opened::file, std::move(f)};
    }
  }
  close(fd);
  f.size = f.bytes.size();
  return {Opened::file, std::move(f)};
}

}  // namespace

std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> uris;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

std::vector<std::string> parse_copied_files(std::string_view text) {
  const auto end = text.find('\n');
  const auto first = trim(text.substr(0, end));
  if (first == "copy" || first == "cut")
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return parse_uri_list(text);
}

std::optional<std::string> local_path(std::string_view uri) {
  if (uri.size() < 5 || !iequals(uri.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;  // another machine's
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // A fragment has no place in a file name; "#" in one is escaped.
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must exist: in "/a%2" the sign is at index 2 of 4 characters, and 2 + 2 >= 4
    // rejects it.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex(rest[i + 1]), lo = hex(rest[i + 2]);
    // "%00" is refused because a zero byte would end the path early when it is passed on as a C
    // string.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // For "%20" this is 2 * 16 + 0 = 32, a space.
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

// Only the part after the last dot counts, in either case: "a.b.PNG" is image/png. An empty result
// means the name is not taken for a picture.
std::string image_type_for_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto ext = name.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},  {"jfif", "image/jpeg"},    {"webp", "image/webp"},
      {"gif", "image/gif"},   {"bmp", "image/bmp"},      {"svg", "image/svg+xml"},
      {"avif", "image/avif"}, {"tif", "image/tiff"},     {"tiff", "image/tiff"},
      {"ico", "image/x-icon"}, {"heic", "image/heic"},   {"heif", "image/heif"}};
  for (const auto& [e, type] : kTypes)
    if (iequals(ext, e)) return std::string(type);
  return {};
}

std::string extension_for_image_type(std::string_view type) {
  if (type == "image/jpeg") return "jpg";
  if (type == "image/svg+xml") return "svg";
  if (type == "image/x-icon" || type == "image/vnd.microsoft.icon") return "ico";
  std::string_view sub = type.starts_with("image/") ? type.substr(6) : std::string_view{};
  // Parameters and suffixes go first, then an "x-" prefix: "image/x-bmp;v=1" becomes "x-bmp", then
  // "bmp".
  sub = sub.substr(0, sub.find_first_of(";+ "));
  if (sub.starts_with("x-")) sub.remove_prefix(2);
  std::string ext;
  // The type comes from outside, so only these characters may enter the file name; a slash or dot
  // is dropped. If nothing is left, "png" is used.
  for (char c : sub)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') ext += c;
  return ext.empty() ? "png" : ext;
}

// The first candidate decides, even if it turns out too big or unreadable; later URIs are not
// tried in its place.
std::optional<HandedFile> first_picture(const std::vector<std::string>& uris, std::uint64_t limit) {
  for (const auto& uri : uris) {
    const auto path = local_path(uri);
    if (!path) continue;
    const auto slash = path->rfind('/');
    // Only the name shown is repaired; the file is opened by the undecorated bytes in path, which
    // need not be UTF-8.
    std::string name = valid_utf8(std::string_view(*path).substr(slash + 1));
    std::string type = image_type_for_name(name);
    if (name.empty() || type.empty()) continue;
    auto [opened, file] = read_picture(*path, std::move(name), std::move(type), limit);
    if (opened == Opened::not_a_file) continue;  // a folder named like a picture
    // The move is needed: a structured binding is not moved implicitly on return, and the
    // picture's bytes would be copied.
    return std::move(file);
  }
  return std::nullopt;
}

HandedFile picture_from_bytes(std::string_view type, std::vector<std::uint8_t> bytes,
                              std::uint64_t limit) {
  HandedFile f = named("image." + extension_for_image_type(type), std::string(type));
  // Taken before the bytes are moved away, and kept even when they are dropped for being too big.
  f.size = bytes.size();
  if (f.size > limit) f.state = HandedFile::State::too_big;
  else f.bytes = std::move(bytes);
  return f;
}

// Choices are in order of preference, files before picture data, with at most one of each. The
// result is empty when nothing fits.
std::vector<ClipboardChoice> clipboard_choices(const std::vector<std::string>& targets) {
  using Kind = ClipboardChoice::Kind;
  const auto has = [&](std::string_view t) {
    return std::find(targets.begin(), targets.end(), t) != targets.end();
  };
  std::vector<ClipboardChoice> choices;
  if (has("text/uri-list")) choices.push_back({Kind::uri_list, "text/uri-list"});
  else if (has("x-special/gnome-copied-files"))
    choices.push_back({Kind::copied_files, "x-special/gnome-copied-files"});
  // This order wins over that of the targets: with image/bmp listed before image/png, PNG is
  // chosen. Other image types count only when none of these is offered.
  for (std::string_view preferred : {"image/png", "image/jpeg", "image/webp", "image/gif"})
    if (has(preferred)) {
      choices.push_back({Kind::picture, std::string(preferred)});
      return choices;
    }
  for (const auto& t : targets)
    if (t.starts_with("image/")) {
      choices.push_back({Kind::picture, t});
      break;
    }
  return choices;
}

}  // namespace tavrilon::gtk
