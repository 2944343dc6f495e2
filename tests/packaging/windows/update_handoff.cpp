// Stands in for an installed tavrilon.exe whose page asks for an update,
// where no web view runtime exists (under Wine): the page's two calls,
// `plugin:updater|check` and `plugin:updater|download_and_install` with a
// channel, go to the core's updater command set as the bridge hands them
// over, and the hand-off does what the Windows layer's does (ShellExecuteW
// "open" of the installer with the command line as given, then exit 0).
//
// Settings come from the environment, so that the command line is only the
// program's own arguments, which the installer must pass on:
//   TAVRILON_TEST_VERSION   the version this stand-in runs as
//   TAVRILON_TEST_ENDPOINT  the feed's latest.json
//   TAVRILON_TEST_PUBKEY    the update key setting
// Prints what the page would see; exit 3 when a command is refused (the
// reason on stdout), 4 when there is no update.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/command_sets.hpp"
#include "core/host_services.hpp"
#include "core/os/os.hpp"
#include "core/updater/http.hpp"

namespace {

using namespace tavrilon;

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string setting(const char* name) {
  auto v = os::environment(name);
  if (!v || v->empty()) {
    std::fprintf(stderr, "update_handoff: %s is not set\n", name);
    std::exit(2);
  }
  return *v;
}

class Services final : public HostServices {
 public:
  void read_clipboard(std::function<void(Result<std::string>)> done) override { done(Error{"no clipboard"}); }
  Status write_clipboard(const std::string&) override { return Error{"no clipboard"}; }
  Status open_default(const std::string&) override { return Error{"no shell"}; }
  Status open_with(const std::string&, const std::string&) override { return Error{"no shell"}; }
  void request_exit(int status) override { std::exit(status); }
  void request_restart() override { std::exit(0); }
  std::vector<std::string> process_args() const override { return os::own_arguments(); }
  Status hand_off(const std::string& program, const std::vector<std::string>& argv) override {
    const std::string line = argv.size() > 1 ? argv[1] : std::string();
    std::printf("hand-off: %s\nhand-off command line: %s\n", program.c_str(), line.c_str());
    std::fflush(stdout);
    const std::wstring file = widen(program);
    const std::wstring params = widen(line);
    ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW);
    ExitProcess(0);
  }
};

// The page's side: answers by callback id, channel events printed.
class Page final : public PageSink {
 public:
  static constexpr std::uint32_t kChannel = 77;
  void deliver(const std::string&, std::uint32_t callback, json payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (callback == kChannel) {
      const json& message = payload.contains("message") ? payload["message"] : payload;
      const std::string kind = message.value("event", std::string());
      if (kind != "Progress") std::printf("event: %s\n", message.dump().c_str());
      return;
    }
    answers_.emplace_back(callback, std::move(payload));
    changed_.notify_all();
  }
  std::pair<std::uint32_t, json> wait_answer() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !answers_.empty(); });
    auto answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, json>> answers_;
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Services services;
  HostConfig config;
  config.product_name = "Tavrilon";
  config.identifier = "com.tavrilon.app";
  config.version = setting("TAVRILON_TEST_VERSION");
  config.updater.endpoints = {setting("TAVRILON_TEST_ENDPOINT")};
  config.updater.pubkey = setting("TAVRILON_TEST_PUBKEY");
  auto sets = application_command_sets(services, std::make_shared<updater::CurlHttpClient>());
  auto it = std::find_if(sets.begin(), sets.end(), [](const auto& r) { return r.set.name == "updater"; });
  if (it == sets.end()) return 2;
  if (auto s = it->init(config); !s) {
    std::printf("refused: %s\n", s.error().c_str());
    return 3;
  }

  Page page;
  ResourceRegistry resources;
  resources.add_window("main", "main");
  WorkerPool pool(2);
  const Caller caller{"http://tavrilon.localhost/", "main", "main"};
  const auto call = [&](const std::string& name, json args) {
    const Responder respond(page, "main", 1, 2);
    Invocation inv{name, args, caller, respond, page, resources, {pool, respond}};
    it->set.commands.at(name)(inv);
    return page.wait_answer();
  };

  auto [checked, summary] = call("check", json::object());
  if (checked != 1) {
    std::printf("refused: %s\n", summary.get<std::string>().c_str());
    return 3;
  }
  if (summary.is_null()) {
    std::printf("no update\n");
    return 4;
  }
  std::printf("update: %s -> %s\n", summary["currentVersion"].get<std::string>().c_str(),
              summary["version"].get<std::string>().c_str());
  auto [installed, text] =
      call("download_and_install", {{"rid", summary["rid"]}, {"onEvent", "__CHANNEL__:77"}});
  // A successful hand-off never answers: the process has ended.
  std::printf("refused: %s\n", installed == 2 ? text.get<std::string>().c_str() : text.dump().c_str());
  return 3;
}
