// Downloads and verifies one installer with the updater's own code path and
// prints the time taken and the process's peak resident memory as JSON.
// The file must be signed as release VERSION, the way the release tool signs.
// Usage: update_bench URL PUBKEY_B64 SIGNATURE_B64 CA_FILE VERSION
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "core/updater/download.hpp"

int main(int argc, char** argv) {
  using namespace tavrilon::updater;
  if (argc != 6) {
    std::fprintf(stderr, "usage: update_bench URL PUBKEY SIGNATURE CA_FILE VERSION\n");
    return 2;
  }
  PendingUpdate u;
  u.download_url = argv[1];
  u.pubkey = argv[2];
  u.signature = argv[3];
  u.ca_file = argv[4];
  u.version = argv[5];
  u.product_name = "Tavrilon";
  CurlHttpClient http;
  std::size_t events = 0;
  const auto start = std::chrono::steady_clock::now();
  auto bytes = download_update(http, u, {}, std::nullopt, [&](ojson) { ++events; });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"ms\":%.1f,\"bytes\":%zu,\"events\":%zu,\"peakRssKb\":%ld}\n", ms, bytes->size(), events,
              usage.ru_maxrss);
  return 0;
}
