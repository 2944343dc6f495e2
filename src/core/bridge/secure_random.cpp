/*
 * Turns bytes from the operating system's random source into integers and hex text, and compares
 * strings in a time that depends on their length, not on where they differ.
 */
#include "core/bridge/secure_random.hpp"

#include "core/os/os.hpp"

namespace tavrilon {

void secure_random_bytes(void* out, std::size_t size) { os::secure_random(out, size); }

std::uint32_t secure_random_u32() {
  std::uint32_t v;
  secure_random_bytes(&v, sizeof v);
  return v;
}

std::string secure_random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  secure_random_bytes(raw.data(), raw.size());
  std::string out;
  out.reserve(bytes * 2);
  // Unsigned, so the shift gives 0 to 15: byte 0xAF becomes "af".
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of all pairs; it stays zero only if every byte matches.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tavrilon
