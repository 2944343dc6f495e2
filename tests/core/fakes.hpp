#pragma once
// The test doubles every core test and fuzz target shares: a page that
// records what it is sent, the platform and its services, a scripted feed,
// a loopback HTTP server, minisign keys, and a bridge as start-up wires it.
// No test framework in here, so the fuzz targets can use it too.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/dispatcher.hpp"
#include "core/command_sets.hpp"
#include "core/host_app.hpp"
#include "core/updater/http.hpp"

namespace tavrilon {

struct Delivery {
  std::string webview;
  std::uint32_t callback = 0;
  json payload;
};

// A page that keeps every delivery. Thread-safe.
struct RecordingSink final : PageSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivery> got;

  void deliver(const std::string& webview, std::uint32_t callback, json payload) override;
  // Waits up to ten seconds for `n` deliveries; returns what arrived.
  std::vector<Delivery> wait(std::size_t n);
  // Waits for the delivery to `ok` or `fail` and takes it out; channel
  // messages stay. Callback 0 when none came.
  Delivery take_answer(std::uint32_t ok, std::uint32_t fail);
  void clear();
};

struct FakeServices final : HostServices {
  std::mutex mutex;
  std::string clipboard;
  std::vector<std::string> opened;  // "uri" or "program uri"
  std::optional<int> exit_status;
  bool restarted = false;
  Status refuse_hand_off;             // returned by hand_off when it is an error
  std::vector<std::string> handed;    // program, then argv
  std::vector<DesktopNotification> notified;
  std::function<void()> click;        // of the last notification
  bool notification_service = true;   // false: a desktop without one
  std::condition_variable changed;
  // The save dialogs: what each one was opened with, and what the person
  // answers (none: cancelled).
  std::vector<std::pair<std::string, std::string>> save_dialogs;  // start folder, proposed name
  std::optional<std::string> save_answer;
  std::vector<std::string> folder_dialogs;  // start folder
  std::optional<std::string> folder_answer;
  std::vector<std::string> revealed;
  std::string data_dir;

  void read_clipboard(std::function<void(Result<std::string>)> done) override { done(clipboard); }
  Status write_clipboard(const std::string& text) override;
  Status open_default(const std::string& uri) override;
  Status open_with(const std::string& program, const std::string& uri) override;
  void request_exit(int status) override { exit_status = status; }
  void request_restart() override { restarted = true; }
  std::vector<std::string> process_args() const override { return {"--profile", "a b"}; }
  Status hand_off(const std::string& program, const std::vector<std::string>& argv) override;
  void notify(const DesktopNotification& n, std::function<void()> on_click,
              std::function<void(bool)> done) override {
    notified.push_back(n);
    click = std::move(on_click);
    done(notification_service);
  }
  void choose_save_path(const std::string& start_folder, const std::string& suggested_name,
                        std::function<void(std::optional<std::string>)> done) override {
    save_dialogs.emplace_back(start_folder, suggested_name);
    done(save_answer);
  }
  void choose_folder(const std::string& start_folder,
                     std::function<void(std::optional<std::string>)> done) override {
    folder_dialogs.push_back(start_folder);
    done(folder_answer);
  }
  std::string data_folder() const override { return data_dir; }
  Status reveal_file(const std::string& path) override {
    std::lock_guard lock(mutex);
    revealed.push_back(path);
    return {};
  }
  // Waits up to ten seconds for a hand-off; false when none came.
  bool wait_hand_off();
};

// A platform that records the start-up's calls and the bridge it is handed.
struct FakePlatform final : Platform {
  std::vector<std::string> calls;
  Status loop_result, event_loop_result, window_result;
  int status = 0;
  RecordingSink sink;
  Dispatcher* dispatcher = nullptr;
  // Runs while the loop runs, once the window exists.
  std::function<void(FakePlatform&)> during_loop;

  Status create_event_loop() override;
  Status run_event_loop(const std::function<Status()>& ready) override;
  Status create_window(const WindowConfig& window, const HostConfig& config) override;
  int exit_status() const override { return status; }
  PageSink& page_sink() override { return sink; }
  void attach_bridge(Dispatcher& d) override { dispatcher = &d; }
};

// What a build hands over, with a stand-in document and icon.
BuildInputs test_build_inputs();

// A feed client that answers from a script, one answer per URL.
struct Scripted {
  bool answered = true;
  long status = 200;
  std::string body;
  std::optional<std::string> error = std::nullopt;
};

class FakeHttp final : public updater::HttpClient {
 public:
  std::map<std::string, Scripted> answers;
  std::vector<updater::HttpRequest> seen;
  updater::HttpOutcome get(const updater::HttpRequest& request, const updater::PieceFn& on_piece) override;
};

// A real HTTP server on loopback. Each connection gets the next canned
// answer, written in `pieces` with a short pause between, so the client sees
// them as separate reads.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::vector<std::string>> answers);
  ~LoopbackServer();
  std::string url(const std::string& path) const;
  std::vector<std::string> requests;

 private:
  std::vector<std::vector<std::string>> answers_;
  std::intptr_t fd_ = -1;  // a loopback::Socket
  int port_ = 0;
  std::thread thread_;
};

// Two minisign key pairs, "a" and "b", made by the minisign tool in a
// folder of their own; the folder goes when the process ends.
class Signer {
 public:
  static Signer& shared();
  ~Signer();

  std::string read(const std::string& name) const;  // a file of the folder
  std::string public_key(const char* who) const { return base64(read(std::string(who) + ".pub")); }
  // Signs `content` with key `who` and returns the signature file; legacy
  // gives the "Ed" form.
  std::string sign(const std::string& name, const std::string& content, const char* who, bool legacy) const;

  static std::string base64(const std::string& raw);
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

 private:
  Signer();
  std::filesystem::path dir_;
};

// A bridge as start-up builds it: the real sets from the command table, the
// grant, tables and workers. Every command handed a request is recorded by
// its full name.
struct BridgeHost {
  static constexpr const char* kKey = "0123456789abcdef";
  // The embedded interface's root (os::PlatformTraits::content_origin).
#ifdef _WIN32
  static constexpr const char* kPage = "http://tavrilon.localhost/";
#else
  static constexpr const char* kPage = "tavrilon://localhost/";
#endif
  static constexpr std::uint32_t kOk = 11, kFail = 22;

  RecordingSink sink;
  FakeServices services;
  HostConfig config;
  Permissions permissions = granted_commands();
  std::vector<CommandSet> sets;
  ResourceRegistry resources;
  WorkerPool pool;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> ran;

  explicit BridgeHost(unsigned workers = 2, const char* key = kKey);

  // Adds a set of the test's own, granting its commands.
  void add_set(CommandSet set);
  Dispatched send(const std::string& command, json args = json::object(),
                  Caller caller = {kPage, "main", "main"}, const char* key = kKey);
  // The one delivery of the last request, after workers are done with it.
  Delivery answer();

 private:
  void record(CommandSet& set);
};

// A ZIP archive of (name, content) entries, written by libzip into a
// temporary file; a content starting with "->" makes a symbolic link (Unix
// attributes) to the rest, a name ending in "/" a folder.
std::vector<std::uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& entries);

// A fresh folder under the system's temporary directory; `remove` it when done.
std::filesystem::path fresh_temp_folder(const std::string& prefix);

}  // namespace tavrilon
