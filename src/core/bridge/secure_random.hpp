#pragma once
// The operating system's secure random source. Resource ids and the bridge
// key come from here so that a page cannot predict them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrilon {

void secure_random_bytes(void* out, std::size_t size);
std::uint32_t secure_random_u32();
// `bytes` random bytes as lowercase hex.
std::string secure_random_hex(std::size_t bytes);

// Compares without an early exit, so timing tells nothing about the key.
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace tavrilon
