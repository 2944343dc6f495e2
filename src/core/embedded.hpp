#pragma once
// The interface files and window icon compiled into the executable by the
// build (see tools/embed_assets.cpp).
#include <cstdint>
#include <span>

#include "core/assets.hpp"

namespace tavrilon {

std::span<const Asset> embedded_assets();
std::span<const std::uint8_t> embedded_window_icon();

}  // namespace tavrilon
