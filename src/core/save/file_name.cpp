/*
 * Builds file names for saved works from free text, a date and an extension, in a form Windows
 * accepts. Text is decoded from UTF-8 into code points, unsuitable ones become underscores, and
 * the ends are trimmed. The result is then cut to fit two limits at once, UTF-8 bytes and UTF-16
 * units, with the tail of date, number and extension always kept whole. Names that would mean a
 * Windows device get an underscore in front. The extension is chosen from the kind of work and the
 * address, and the date comes from the local clock.
 */
#include "core/save/file_name.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace tavrilon::save {
namespace {

constexpr char32_t kReplacement = U'_';

// One code point of `text` at `at`, and its length in bytes; none for a
// byte that does not start a valid UTF-8 sequence (overlong forms and
// surrogates included).
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return std::pair{char32_t(lead), std::size_t{1}};
  std::size_t length;
  char32_t cp;
  // The smallest code point that needs this many bytes. It exposes overlong forms: C0 AF decodes
  // to 0x2F, a slash, which is below 0x80 and so is refused.
  char32_t least;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is invalid; the check also keeps the loop from
  // reading past the end.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, length};
}

// The reverse of decode, for code points already known to be valid. U+00E9, for example, becomes
// C3 A9.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool refused(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // control characters
  // Windows does not allow these in file names. Turning both slashes into underscores also keeps
  // the text from naming another folder.
  if (std::u32string_view(U"<>:\"/\\|?*").find(cp) != std::u32string_view::npos) return true;
  // Direction overrides can make "x.mp4" show as another name and type.
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// After an invalid byte it moves on by just one byte, so the next valid character is found again:
// "a", FF, "b" gives "a_b". Whatever the input, the result holds only code points that encode can
// write.
std::vector<char32_t> clean(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto got = decode(text, at);
    if (!got) {
      out.push_back(kReplacement);
      ++at;
      continue;
    }
    out.push_back(refused(got->first) ? kReplacement : got->first);
    at += got->second;
  }
  return out;
}

bool blank_or_dot(char32_t cp) { return cp == U' ' || cp == U'.'; }

// Takes blanks and dots off both ends. Windows drops them at the end of a name by itself, and a
// leading dot marks a hidden file on other systems. Text made of nothing else becomes empty, which
// file_name replaces with its default.
void trim(std::vector<char32_t>& stem) {
  while (!stem.empty() && blank_or_dot(stem.back())) stem.pop_back();
  const auto first = std::find_if_not(stem.begin(), stem.end(), blank_or_dot);
  stem.erase(stem.begin(), first);
}

std::size_t utf8_bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
// Code points from 0x10000 up take a surrogate pair, hence two units.
std::size_t utf16_units(char32_t cp) { return cp < 0x10000 ? 1 : 2; }

struct Size {
  std::size_t bytes = 0, units = 0;
};

// Measures in both units in one walk; an emoji of 4 bytes counts as 2 units. An invalid byte
// counts as one of each, so the walk always moves on.
Size size_of(std::string_view utf8) {
  Size s;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto got = decode(utf8, at);
    const char32_t cp = got ? got->first : kReplacement;
    s.bytes += got ? got->second : 1;
    s.units += utf16_units(cp);
    at += got ? got->second : 1;
  }
  return s;
}

std::string to_utf8(const std::vector<char32_t>& text) {
  std::string out;
  for (char32_t cp : text) encode(cp, out);
  return out;
}

// Only ASCII letters, which is enough for comparing with the device names.
char32_t upper(char32_t cp) { return cp >= U'a' && cp <= U'z' ? cp - 32 : cp; }

}  // namespace

// True for names Windows takes as a device whatever follows the first dot: "con .txt" is reduced
// to "CON" and matches.
bool reserved_on_windows(std::string_view name) {
  // The device part: up to the first dot, blanks at its end ignored.
  std::vector<char32_t> base;
  for (char32_t cp : clean(name)) {
    if (cp == U'.') break;
    base.push_back(upper(cp));
  }
  while (!base.empty() && base.back() == U' ') base.pop_back();
  const std::u32string text(base.begin(), base.end());
  for (const char32_t* word : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"})
    if (text == word) return true;
  // Exactly four characters: "COM1" is a device, "COM10" is not.
  if (text.size() == 4 && (text.starts_with(U"COM") || text.starts_with(U"LPT"))) {
    const char32_t last = text[3];
    // Digits, and the superscript ones Windows also counts.
    return (last >= U'0' && last <= U'9') || last == U'¹' || last == U'²' || last == U'³';
  }
  return false;
}

std::string extension_for(Kind kind, std::string_view url) {
  if (kind == Kind::video) return ".mp4";
  // The last segment of the address's path.
  std::string_view path = url;
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    const auto slash = path.find('/');
    // Without a slash after the host there is no path, so a dot in the host name is not mistaken
    // for the start of an extension.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // The query and fragment go first, as they may hold slashes and dots of their own.
  path = path.substr(0, path.find_first_of("?#"));
  path = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only known image types are taken from the address; anything else falls through to ".png".
    // The comparison is on lower case, so "a/b.JPG?x=1" gives ".jpg".
    for (const char* known : {".png", ".jpg", ".jpeg", ".webp", ".gif"})
      if (ext == known) return ext;
  }
  return ".png";
}

// Joins the cleaned text and the tail. From n = 2 on the number stands before the extension, which
// lets a caller step n until a name is free.
std::string file_name(std::string_view selling_point, std::string_view date, std::string_view extension,
                      unsigned n) {
  std::string tail = "_" + std::string(date);
  if (n > 1) tail += " (" + std::to_string(n) + ")";
  tail += std::string(extension);
  // What the limits leave for the text. With a ten-character date and ".mp4" the tail takes 15 of
  // each, and " (2)" makes it 19. The min keeps the unsigned subtraction from wrapping when the
  // tail alone is over a limit.
  const Size room{kMaxNameBytes - std::min(kMaxNameBytes, size_of(tail).bytes),
                  kMaxNameUnits - std::min(kMaxNameUnits, size_of(tail).units)};

  std::vector<char32_t> stem = clean(selling_point);
  trim(stem);
  if (stem.empty()) stem = clean(kDefaultStem);
  // Runs at most twice. Text such as "con.x" makes a device name, so an underscore is put in front
  // and the cut is done again, because that character takes room too.
  for (bool prefixed = false;;) {
    // Cut to the room the tail leaves.
    Size used;
    std::size_t keep = 0;
    for (; keep < stem.size(); ++keep) {
      const Size next{used.bytes + utf8_bytes(stem[keep]), used.units + utf16_units(stem[keep])};
      // Stops at whichever limit is reached first. Whole code points are counted, so a character
      // is never split.
      if (next.bytes > room.bytes || next.units > room.units) break;
      used = next;
    }
    stem.resize(keep);
    // The cut may have left a blank or a dot at the end.
    trim(stem);
    if (stem.empty()) stem = clean(kDefaultStem);
    std::string name = to_utf8(stem) + tail;
    if (prefixed || !reserved_on_windows(name)) return name;
    stem.insert(stem.begin(), U'_');
    prefixed = true;
  }
}

std::string local_date() {
  static std::mutex mutex;  // localtime's result is shared
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::array<char, 16> text{};
  // Held until strftime has copied the shared result into `text`, so another call of this function
  // cannot change it midway.
  std::lock_guard lock(mutex);
  const std::tm* local = std::localtime(&now);
  if (!local || std::strftime(text.data(), text.size(), "%Y-%m-%d", local) == 0) return "0000-00-00";
  return text.data();
}

}  // namespace tavrilon::save
