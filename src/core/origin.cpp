#include "core/origin.hpp"

#include <algorithm>
#include <cctype>

#include "core/os/os.hpp"

namespace tavrilon {

std::string_view embedded_origin() { return os::platform().content_origin; }

std::string_view origin_of(std::string_view url) {
  // The scheme runs up to the first ':'; "://" later on is text, not a scheme.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !url.substr(colon).starts_with("://")) return {};
  const auto scheme = url.substr(0, colon);
  const bool valid = std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                     std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                     });
  if (!valid) return {};
  return url.substr(0, url.find_first_of("/?#", colon + 3));
}

}  // namespace tavrilon
