#pragma once
// Origins: the one the interface document runs under, and how an address's
// own origin is found. Everything that asks "which origin" asks here.
#include <string_view>

namespace tavrilon {

// It never changes between runs or releases: the web storage (and with it
// the session) is kept per origin.
inline constexpr std::string_view kContentScheme = "tavrilon";
inline constexpr std::string_view kContentOrigin = "tavrilon://localhost";

// "scheme://authority" of an absolute address: all before its path, query or
// fragment. Empty for an address without "://", which has no such origin.
std::string_view origin_of(std::string_view url);

}  // namespace tavrilon
