#pragma once
// The names the host gives saved works: the product's selling point and the
// day, as a file name that both Windows and Linux accept.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrilon::save {

enum class Kind { video, frame };

// Both limits hold at once: Linux file systems count UTF-8 bytes, Windows
// counts UTF-16 units.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxNameUnits = 255;
// For a selling point with nothing usable in it.
inline constexpr std::string_view kDefaultStem = "作品";

// ".mp4" for a video; for a first frame the picture type its address names
// (".png", ".jpg", ".jpeg", ".webp", ".gif"), else ".png".
std::string extension_for(Kind kind, std::string_view url);

// "{selling point}_{date}{extension}", or "{selling point}_{date} ({n}){extension}"
// for n > 1. Characters either system refuses in a name (<>:"/\|?*, control
// characters, invalid UTF-8) and direction overrides become "_"; spaces and
// dots at either end of the selling point go; a name that Windows reserves
// for a device (CON, NUL, COM1, ... also with an extension) gets a leading
// "_"; the selling point is cut, never inside a character, until the whole
// name fits both limits.
std::string file_name(std::string_view selling_point, std::string_view date, std::string_view extension,
                      unsigned n = 1);

// Today in the local time zone, as YYYY-MM-DD.
std::string local_date();

// Whether Windows takes `name` for a device, whatever follows its first dot.
bool reserved_on_windows(std::string_view name);

}  // namespace tavrilon::save
