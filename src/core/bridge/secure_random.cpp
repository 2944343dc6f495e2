#include "core/bridge/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tavrilon {

void secure_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a secure source nothing the bridge hands out is safe.
      std::abort();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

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
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tavrilon
