/*
 * Implements the shared test doubles. The recording fakes store what they are given under a mutex
 * and signal a condition variable, so a test thread can wait for work done on a pool thread; those
 * waits end after ten seconds, so a lost answer fails a test instead of hanging it. BridgeHost
 * joins the fakes to the real command sets and dispatcher: send() passes a request in, the command
 * answers into the sink, and answer() collects it. The remaining helpers supply feed answers,
 * signing keys, temporary folders and archives.
 */
#include "fakes.hpp"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <sstream>
#include <stdexcept>

#include "core/os/os.hpp"
#include "os/loopback.hpp"

namespace tavrilon {

// ---- page ------------------------------------------------------------------

void RecordingSink::deliver(const std::string& webview, std::uint32_t callback, json payload) {
  std::lock_guard lock(mutex);
  got.push_back({webview, callback, std::move(payload)});
  changed.notify_all();
}

std::vector<Delivery> RecordingSink::wait(std::size_t n) {
  std::unique_lock lock(mutex);
  // A timeout isn't reported: the caller gets whatever has arrived, perhaps fewer than `n`, and
  // must check the size. The result is a copy, so the deliveries stay in `got` until clear() or
  // take_answer().
  changed.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
  return got;
}

Delivery RecordingSink::take_answer(std::uint32_t ok, std::uint32_t fail) {
  const auto is_answer = [&](const Delivery& d) { return d.callback == ok || d.callback == fail; };
  std::unique_lock lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(10),
                   [&] { return std::any_of(got.begin(), got.end(), is_answer); });
  // The lock has been held since the wait ended, so the answer can't vanish in between. The search
  // is repeated because the wait tells only that a match exists, not where; after a timeout it
  // finds none.
  const auto it = std::find_if(got.begin(), got.end(), is_answer);
  if (it == got.end()) return {};
  Delivery d = std::move(*it);
  got.erase(it);
  return d;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex);
  got.clear();
}

// ---- platform --------------------------------------------------------------

Status FakeServices::write_clipboard(const std::string& text) {
  clipboard = text;
  return {};
}

Status FakeServices::open_default(const std::string& uri) {
  std::lock_guard lock(mutex);
  opened.push_back(uri);
  return {};
}

Status FakeServices::open_with(const std::string& program, const std::string& uri) {
  std::lock_guard lock(mutex);
  opened.push_back(program + " " + uri);
  return {};
}

Status FakeServices::hand_off(const std::string& program, const std::vector<std::string>& argv) {
  // A Status is false when it holds an error. A refusal returns before `handed` is touched, so
  // wait_hand_off doesn't take it for a hand-off.
  if (!refuse_hand_off) return refuse_hand_off;
  std::lock_guard lock(mutex);
  handed = argv;
  handed.insert(handed.begin(), program);
  changed.notify_all();
  return {};
}

bool FakeServices::wait_hand_off() {
  std::unique_lock lock(mutex);
  // `handed` is never emptied here, so once one hand-off has succeeded, later waits return at
  // once.
  return changed.wait_for(lock, std::chrono::seconds(10), [&] { return !handed.empty(); });
}

Status FakePlatform::create_event_loop() {
  calls.push_back("event-loop");
  return event_loop_result;
}

Status FakePlatform::run_event_loop(const std::function<Status()>& ready) {
  calls.push_back("run");
  // `ready` runs first, and its failure ends the loop before during_loop is called, so a test's
  // hook sees only a start-up that succeeded.
  if (auto s = ready(); !s) return s;
  if (during_loop) during_loop(*this);
  return loop_result;
}

Status FakePlatform::create_window(const WindowConfig& window, const HostConfig&) {
  calls.push_back("window " + window.label);
  return window_result;
}

BuildInputs test_build_inputs() {
  // These are static so that pointers to them in the returned inputs stay valid after the function
  // ends.
  static const std::vector<std::uint8_t> icon(kWindowIconBytes, 0xff);
  static const std::uint8_t not_brotli[] = {0};
  static const Asset document[] = {{"/index.html", not_brotli, 1, 0}};
  BuildInputs in;
  in.version = "0.1.6";
  in.assets = document;
  in.window_icon = icon;
  return in;
}

// ---- the update feed -------------------------------------------------------

updater::HttpOutcome FakeHttp::get(const updater::HttpRequest& request, const updater::PieceFn& on_piece) {
  seen.push_back(request);
  // A URL without a script makes at() throw std::out_of_range. The request has been recorded by
  // then, so `seen` still shows what was asked for.
  const Scripted& s = answers.at(request.url);
  updater::HttpOutcome out;
  out.answered = s.answered;
  out.head.status = s.status;
  out.error = s.error;
  // The body arrives as a single piece, after the status is set. An empty body or an unanswered
  // request never calls on_piece.
  if (s.answered && !s.body.empty()) on_piece(out.head, s.body);
  return out;
}

LoopbackServer::LoopbackServer(std::vector<std::vector<std::string>> answers) : answers_(std::move(answers)) {
  fd_ = loopback::listen_any(port_);
  if (fd_ == loopback::kNoSocket) throw std::runtime_error("the loopback server could not listen");
  // Started last, when the socket and the answers are ready for it. The thread serves one
  // connection per scripted answer, in order, and then ends; it also ends when accept_one yields
  // no socket.
  thread_ = std::thread([this] {
    for (const auto& pieces : answers_) {
      const auto c = loopback::accept_one(fd_);
      if (c == loopback::kNoSocket) return;
      char buf[4096];
      std::string req;
      // Reads up to the blank line that ends the HTTP headers, which may take several reads. The
      // search covers all of `req`, so a separator split between two reads is still found.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const long n = loopback::receive(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      requests.push_back(req);
      for (const auto& p : pieces) {
        if (!loopback::send_all(c, p.data(), p.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      loopback::close_socket(c);
    }
  });
}

LoopbackServer::~LoopbackServer() {
  // The join waits for the thread to leave its loop, so the listening socket is shut first in case
  // it is still waiting for a connection.
  loopback::shut(fd_);
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// ---- minisign keys ---------------------------------------------------------

Signer& Signer::shared() {
  // Made on first use and then shared, so every test in the process sees the same keys.
  static Signer signer;
  return signer;
}

Signer::~Signer() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string Signer::read(const std::string& name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Signer::base64(const std::string& raw) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < raw.size(); i += 3) {
    // Three bytes form 24 bits, taken six at a time from the top. The casts to unsigned char keep
    // bytes from 0x80 up from being sign-extended into the other bits.
    const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8) |
                       static_cast<unsigned char>(raw[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kTable[(v >> k) & 63];
  }
  // One or two bytes are left over, and missing bits count as zero. For the single byte "M" (0x4D)
  // the indexes are 19 and 16, which gives "TQ==".
  if (i < raw.size()) {
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += i + 1 < raw.size() ? kTable[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---- the bridge ------------------------------------------------------------

BridgeHost::BridgeHost(unsigned workers, const char* key) : pool(workers) {
  config.version = "0.1.6";
  auto registrations = application_command_sets(services);
  for (auto& r : builtin_command_sets(config)) registrations.push_back(std::move(r));
  for (auto& r : registrations) {
    // A set may come without an init. One that fails stops the construction with the set's name in
    // the message, so no test runs on a half-configured bridge.
    if (r.init)
      if (auto s = r.init(config); !s) throw std::runtime_error(r.set.name + ": " + s.error());
    record(r.set);
    sets.push_back(std::move(r.set));
  }
  resources.add_window("main", "main");
  dispatcher =
      std::make_unique<Dispatcher>(permissions, sets, content_origin(config), key, sink, resources, pool);
}

void BridgeHost::record(CommandSet& set) {
  for (auto& [name, command] : set.commands)
    command = [this, full = "plugin:" + set.name + "|" + name, inner = command](Invocation& call) {
      ran.push_back(full);
      inner(call);
    };
}

void BridgeHost::add_set(CommandSet set) {
  for (const auto& entry : set.commands) permissions.granted.insert("plugin:" + set.name + "|" + entry.first);
  record(set);
  sets.push_back(std::move(set));
}

Dispatched BridgeHost::send(const std::string& command, json args, Caller caller, const char* key) {
  json request{{"command", command}, {"arguments", std::move(args)}, {"success", kOk}, {"failure", kFail}};
  // A null key leaves the field out altogether, which differs from sending a wrong or empty one.
  if (key) request["key"] = key;
  return dispatcher->dispatch(request.dump(), caller);
}

Delivery BridgeHost::answer() {
  auto got = sink.wait(1);
  sink.clear();
  // Anything but exactly one delivery becomes a payload that states the count, so a comparison in
  // the test fails with a readable reason. The sink is cleared either way, ready for the next
  // request.
  if (got.size() != 1) return {"", 0, json("expected one delivery, got " + std::to_string(got.size()))};
  return got.front();
}

// ---- files -----------------------------------------------------------------

std::filesystem::path fresh_temp_folder(const std::string& prefix) {
  for (;;) {
    unsigned char r[6];
    os::secure_random(r, sizeof r);
    std::string name = prefix;
    // The low five bits of each byte pick one of 32 characters, so 0xff gives index 31, "v". Since
    // 256 is a multiple of 32, all characters are equally likely.
    for (auto c : r) name += "0123456789abcdefghijklmnopqrstuv"[c & 31];
    const auto dir = os::temp_directory() / name;
    auto made = os::make_private_folder(dir);
    if (!made) throw std::runtime_error(made.error());
    // False means no folder was made under this name, so another is drawn; an error throws instead
    // of looping forever.
    if (*made) return dir;
  }
}

std::vector<std::uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto dir = fresh_temp_folder("tavrilon-zip-");
  const std::string file = os::path_to_utf8(dir / "a.zip");
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!zip) throw std::runtime_error("zip_open failed");
  // A std::list keeps its elements in place as it grows. In a vector, growth could move the
  // strings and leave libzip with dangling pointers.
  std::list<std::string> bodies;  // libzip reads them when the archive is closed
  for (const auto& [name, content] : entries) {
    if (name.ends_with("/")) {
      if (zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error(zip_strerror(zip));
      continue;
    }
    const bool link = content.starts_with("->");
    const std::string& body = bodies.emplace_back(link ? content.substr(2) : content);
    zip_source_t* source = zip_source_buffer(zip, body.data(), body.size(), 0);
    const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw std::runtime_error(zip_strerror(zip));
    // The upper 16 bits of the external attributes carry the Unix mode; octal 0120777 is a
    // symbolic link with full permissions. The entry's body is then the link's target, so "->a"
    // links to "a".
    if (link)
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0120777) << 16);
  }
  if (zip_close(zip) != 0) throw std::runtime_error(zip_strerror(zip));
  std::ifstream f(dir / "a.zip", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Closed before the removal because Windows doesn't normally delete a file that is still open.
  f.close();
  std::filesystem::remove_all(dir);
  return bytes;
}

}  // namespace tavrilon
