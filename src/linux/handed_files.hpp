#pragma once
// Files the host hands the page for another program's drop or a paste:
// WebKitGTK gives the page's DataTransfer no files from outside (its file
// access is switched off for every port but Apple's), so the host reads the
// URI list or the clipboard itself. No GTK here: plain parsing and file
// reading, tested on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilon::gtk {

// The largest photo the creation panel takes; a larger file reaches the page
// with its size only, so the panel can refuse it with its message.
inline constexpr std::uint64_t kMaxHandedBytes = 10u * 1024 * 1024;

struct HandedFile {
  enum class State {
    read,        // `bytes` holds the whole file
    too_big,     // over the limit: `size` only
    unreadable,  // vanished or not readable: `failure` says why
  };
  std::string name;  // UTF-8, as the page shows it
  std::string type;  // "image/…"
  State state = State::read;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
  std::string failure;
};

// The URIs of a text/uri-list (RFC 2483): one a line, CRLF or LF, without
// comments and blank lines.
std::vector<std::string> parse_uri_list(std::string_view text);

// The URIs of a file manager's copied files (x-special/gnome-copied-files:
// "copy" or "cut", then one URI a line).
std::vector<std::string> parse_copied_files(std::string_view text);

// The local path a file: URI names, percent-decoded; none for other schemes,
// other hosts, relative or malformed URIs.
std::optional<std::string> local_path(std::string_view uri);

// The type a browser gives a file of this name when it is a picture, from its
// extension (any case); empty for anything else.
std::string image_type_for_name(std::string_view name);

// The extension a picture of this type is saved with ("png" for image/png).
std::string extension_for_image_type(std::string_view type);

// The first picture among the URIs that is a local file, as the page gets it.
// Non-file URIs, directories and files that are no picture by name are passed
// over; a picture that has vanished or cannot be read comes back unreadable,
// one over `limit` as too big. None when no URI names a local picture.
std::optional<HandedFile> first_picture(const std::vector<std::string>& uris,
                                        std::uint64_t limit = kMaxHandedBytes);

// A picture that came as bytes (the clipboard), named as browsers name a
// pasted one ("image.png").
HandedFile picture_from_bytes(std::string_view type, std::vector<std::uint8_t> bytes,
                              std::uint64_t limit = kMaxHandedBytes);

// What of the clipboard's targets to ask for, in turn, for a picture to
// paste: copied files first (a URI list, a file manager's list), then
// picture data, PNG before other types.
struct ClipboardChoice {
  enum class Kind { uri_list, copied_files, picture };
  Kind kind;
  std::string target;
  bool operator==(const ClipboardChoice&) const = default;
};
std::vector<ClipboardChoice> clipboard_choices(const std::vector<std::string>& targets);

}  // namespace tavrilon::gtk
