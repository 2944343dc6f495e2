// Test helper: writes all its arguments, NUL-separated, into the file named
// by the first one, and exits with 7.
#include <fstream>

#include "core/os/os.hpp"

int main() {
  const auto args = tavrilon::os::own_arguments();
  if (args.empty()) return 1;
  std::ofstream out(tavrilon::os::path_from_utf8(args.front()), std::ios::binary);
  for (const auto& a : args) out << a << '\0';
  return out ? 7 : 2;
}
