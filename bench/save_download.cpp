// Saves one file from a URL into a folder with the host's own save code
// (streamed into a temporary file there, checked, moved into place) and
// prints the time taken and the process's peak resident memory as JSON.
// Usage: save_bench URL FOLDER NAME
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/os/os.hpp"
#include "core/save/download.hpp"

int main(int argc, char** argv) {
  using namespace tavrilon;
  if (argc != 4) {
    std::fprintf(stderr, "usage: save_bench URL FOLDER NAME\n");
    return 2;
  }
  save::SaveRequest request;
  request.url = argv[1];
  request.folder = os::path_from_utf8(argv[2]);
  request.name = [name = std::string(argv[3])](unsigned) { return name; };
  request.replace = true;
  updater::CurlHttpClient http;
  std::size_t events = 0;
  const auto start = std::chrono::steady_clock::now();
  auto saved = save::save_download(http, request, [&](const save::Progress&) { ++events; });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"ms\":%.1f,\"bytes\":%llu,\"events\":%zu,\"peakRssKb\":%ld}\n", ms,
              static_cast<unsigned long long>(saved->size), events, usage.ru_maxrss);
  return 0;
}
