#pragma once
// Origins: the one the interface document runs under, and how an address's
// own origin is found. Everything that asks "which origin" asks here.
#include <string_view>

namespace tavrilon {

// The private scheme of the Linux content origin.
inline constexpr std::string_view kContentScheme = "tavrilon";
// The origin of the embedded interface on this system (os::PlatformTraits).
std::string_view embedded_origin();

// "scheme://authority" of an absolute address: all before its path, query or
// fragment. Empty for an address without "://", which has no such origin.
std::string_view origin_of(std::string_view url);

}  // namespace tavrilon
