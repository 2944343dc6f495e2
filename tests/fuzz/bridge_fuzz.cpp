// Feeds arbitrary bytes to the dispatcher as one bridge request. Besides the
// sanitizers it checks the one rule that matters: a command runs only for
// the right key, the main window, a page of the interface's origin and a
// granted name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes.hpp"

namespace {

// The key the seeds carry.
constexpr const char* kKey = "6b65792d666f722d7468652d66757a7a";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrilon;
  static BridgeHost* host = new BridgeHost(1, kKey);
  if (size == 0) return 0;
  // The first byte picks the caller, the rest is the request.
  static const Caller callers[] = {
      {"tavrilon://localhost/", "main", "main"},
      {"tavrilon://localhost/index.html?x", "main", "main"},
      {"https://example.com/", "main", "main"},
      {"tavrilon://localhost.example/", "main", "main"},
      {"about:blank", "main", "main"},
      {"tavrilon://localhost/", "other", "other"},
  };
  const Caller& caller = callers[data[0] % (sizeof callers / sizeof callers[0])];
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);

  host->ran.clear();
  host->sink.clear();
  host->dispatcher->dispatch(raw, caller);
  if (host->ran.empty()) return 0;
  const std::string& ran = host->ran.back();

  const json request = json::parse(raw, nullptr, false);
  const bool key_ok = request.is_object() && request.contains("key") &&
                      request["key"].is_string() && request["key"].get<std::string>() == kKey;
  const bool name_ok = request.is_object() && request.contains("command") &&
                       request["command"].is_string() &&
                       host->permissions.granted.contains(request["command"].get<std::string>()) &&
                       request["command"].get<std::string>().starts_with(ran);
  const bool caller_ok = caller.window == "main" && host->dispatcher->is_local(caller.url) &&
                         caller.url.starts_with("tavrilon://localhost/");
  if (!key_ok || !name_ok || !caller_ok) {
    std::fprintf(stderr, "command %s ran for a request it must refuse\n", ran.c_str());
    std::abort();
  }
  return 0;
}
