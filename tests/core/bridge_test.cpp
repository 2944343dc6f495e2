/*
 * Sends page requests through the dispatcher and checks what comes back, with in-memory fakes for
 * the page and the desktop. A request is serialized to JSON with a key and two callback ids, is
 * checked for its key, its grant and its arguments, and ends as a delivery in the recording sink
 * under one of those ids. Commands may answer on the calling thread or on a worker, so answers are
 * collected by waiting on the sink. The last test goes through the application's own start-up and
 * talks to the dispatcher that it hands to the platform.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/dispatcher.hpp"
#include "core/bridge/secure_random.hpp"
#include "core/command_sets.hpp"
#include "core/host_app.hpp"
#include "core/host_config.hpp"

namespace tavrilon {
namespace {

// One message to the page. The callback id tells a success, a failure and a channel message apart;
// the payload alone does not.
struct Delivery {
  std::string webview;
  std::uint32_t callback;
  json payload;
};

// Keeps deliveries in arrival order. Workers and the test thread both reach `got`, so the mutex
// guards it and each delivery wakes a waiting test.
struct RecordingSink final : PageSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivery> got;
  void deliver(const std::string& webview, std::uint32_t callback, json payload) override {
    std::lock_guard lock(mutex);
    got.push_back({webview, callback, std::move(payload)});
    changed.notify_all();
  }
  // Waits for `n` deliveries from workers.
  std::vector<Delivery> wait(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so deliveries that came earlier count too. After
    // ten seconds the wait gives up and the caller gets whatever has arrived, which is why callers
    // check the size themselves.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
    return got;
  }
};

// Records what the commands ask of the desktop instead of doing it, so a test can check both that
// a service was reached and that a refused request never got that far.
struct FakeServices final : HostServices {
  std::mutex mutex;
  std::string clipboard;
  std::vector<std::string> opened;
  std::optional<int> exit_status;
  bool restarted = false;
  // Calls `done` before returning, so a clipboard read is finished by the time this call ends.
  void read_clipboard(std::function<void(Result<std::string>)> done) override { done(clipboard); }
  Status write_clipboard(const std::string& text) override {
    clipboard = text;
    return {};
  }
  Status open_default(const std::string& uri) override {
    std::lock_guard lock(mutex);
    opened.push_back(uri);
    return {};
  }
  Status open_with(const std::string& program, const std::string& uri) override {
    std::lock_guard lock(mutex);
    // Program and address are joined by a space, so "xdg-open mailto:..." in `opened` is told
    // apart from a plain address opened by default.
    opened.push_back(program + " " + uri);
    return {};
  }
  void request_exit(int status) override { exit_status = status; }
  void request_restart() override { restarted = true; }
};

constexpr const char* kKey = "0123456789abcdef";
constexpr const char* kPage = "tavrilon://localhost/";
// Callback ids that `send` puts in each request. They differ so that a delivery's id alone shows
// whether the command succeeded or failed.
constexpr std::uint32_t kOk = 11, kFail = 22;

// A host as start-up builds it: the real sets, grants and tables.
struct Host {
  // Members are destroyed in reverse order, so the dispatcher goes first, then the pool, and only
  // after that the tables, services and sink that its tasks may use.
  RecordingSink sink;
  FakeServices services;
  HostConfig config;
  std::vector<CommandSet> sets;
  ResourceRegistry resources;
  WorkerPool pool{2};
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> ran;

  Host() {
    config.version = "0.1.6";
    config.permissions = default_permissions();
    sets = application_command_sets(services);
    // These sets are registered without commands. A granted command in one of them therefore fails
    // with "Command title not found", while `tray`, which is left out here, fails with "plugin
    // tray not found".
    for (const char* name :
         {"path", "event", "window", "webview", "app", "resources", "image", "menu", "channel"})
      sets.emplace_back(name);
    // Taken by reference because the loop changes the sets in place. The close command has to be
    // put in before the wrapping below, or its calls would not be recorded in `ran`.
    for (auto& set : sets) {
      if (set.name == "resources") set.commands["close"] = resources_close_command();
      if (set.init) {
        // Initialization reads the config, so the version and permissions are filled in above
        // before this loop runs.
        EXPECT_TRUE(set.init(config).ok());
      }
      // Record every command that is handed a request.
      for (auto& [name, command] : set.commands)
        command = [this, full = set.name + "|" + name, inner = command](Invocation& call) {
          ran.push_back(full);
          inner(call);
        };
    }
    // The caller used by default names window "main" and web view "main", so both need their
    // tables here.
    resources.add_window("main", "main");
    dispatcher = std::make_unique<Dispatcher>(config.permissions, sets, "tavrilon://localhost",
                                              kKey, sink, resources, pool);
  }

  // Builds the request the way the page sends it and dispatches it on the calling thread. The
  // default caller is the main window showing the content origin, so a test names only the part it
  // wants to vary.
  Dispatched send(const std::string& command, json args = json::object(),
                  Caller caller = {kPage, "main", "main"}, const char* key = kKey) {
    json request{{"command", command}, {"arguments", std::move(args)},
                 {"success", kOk}, {"failure", kFail}};
    // A null key leaves the member out altogether, while "" sends a key that is present but empty.
    // The key test needs both forms.
    if (key) request["key"] = key;
    return dispatcher->dispatch(request.dump(), caller);
  }

  // The one delivery of the last request, after workers are done with it.
  Delivery answer() {
    // Waits for one delivery and then empties the sink, so the next request starts from nothing.
    // More than one delivery fails the check on the size. `wait` returns a copy and has released
    // the mutex by then, so locking again below does not block on itself.
    auto got = sink.wait(1);
    EXPECT_EQ(got.size(), 1u);
    // When the wait timed out there is no last element, so an empty delivery is returned and the
    // caller's own checks fail instead of the test crashing.
    Delivery d = got.empty() ? Delivery{} : got.back();
    std::lock_guard lock(sink.mutex);
    sink.got.clear();
    return d;
  }
};

TEST(Dispatcher, FailureTableAndGrants) {
  struct Case {
    std::string name;
    std::string command;
    json args;
    Caller caller;
    std::string failure;
  };
  const Caller main{kPage, "main", "main"};
  // The expected texts show the order of the checks. Names without the plugin prefix are not found
  // even from another origin, so that is decided before the grant. The grant comes before the
  // lookup: `tray|new` is granted and fails only because its set is absent. Arguments are read
  // last. Numbers are tested just outside their range: 4294967296 is 2^32, too large for i32, and
  // -1 is below u32.
  const std::vector<Case> cases = {
      {"another origin", "plugin:clipboard-manager|read_text", {}, {"https://evil.example/", "main", "main"},
       "Command plugin:clipboard-manager|read_text not allowed by ACL"},
      {"a look-alike origin", "plugin:clipboard-manager|read_text", {},
       {"tavrilon://localhost.evil/", "main", "main"},
       "Command plugin:clipboard-manager|read_text not allowed by ACL"},
      {"a data page", "plugin:shell|open", {{"path", "https://ab.example"}}, {"data:text/html,x", "main", "main"},
       "Command plugin:shell|open not allowed by ACL"},
      {"another window", "plugin:clipboard-manager|read_text", {}, {kPage, "second", "second"},
       "Command plugin:clipboard-manager|read_text not allowed by ACL"},
      {"program-running shell command", "plugin:shell|execute", {}, main,
       "Command plugin:shell|execute not allowed by ACL"},
      {"a clipboard command beyond plain text", "plugin:clipboard-manager|read_image", {}, main,
       "Command plugin:clipboard-manager|read_image not allowed by ACL"},
      {"a window command that changes the window", "plugin:window|close", {}, main,
       "Command plugin:window|close not allowed by ACL"},
      {"set name without a command", "plugin:shell", {}, main,
       "Command plugin:shell not allowed by ACL"},
      {"a further bar", "plugin:shell|open|x", {}, main,
       "Command plugin:shell|open|x not allowed by ACL"},
      {"granted tray set, never registered", "plugin:tray|new", {}, main, "plugin tray not found"},
      {"granted built-in left out", "plugin:window|title", {}, main, "Command title not found"},
      {"updater argument of the wrong type", "plugin:updater|check", {{"allowDowngrades", 1}}, main,
       "invalid args `allowDowngrades` for command `check`: expected a boolean"},
      {"no plugin prefix", "greet", {}, main, "Command greet not found"},
      {"no plugin prefix, even from elsewhere", "shell|open", {}, {"https://evil.example/", "main", "main"},
       "Command shell|open not found"},
      {"missing argument", "plugin:shell|open", json::object(), main,
       "invalid args `path` for command `open`: command open missing required key path"},
      {"wrong-typed argument", "plugin:shell|open", {{"path", 5}}, main,
       "invalid args `path` for command `open`: invalid type: integer `5`, expected a string"},
      {"wrong-typed optional argument", "plugin:shell|open", {{"path", "https://ab.example"}, {"with", true}}, main,
       "invalid args `with` for command `open`: invalid type: boolean `true`, expected a string"},
      {"missing exit code", "plugin:process|exit", json::object(), main,
       "invalid args `code` for command `exit`: command exit missing required key code"},
      {"exit code out of range", "plugin:process|exit", {{"code", 4294967296LL}}, main,
       "invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32"},
      {"missing text", "plugin:clipboard-manager|write_text", {{"label", "x"}}, main,
       "invalid args `text` for command `write_text`: command write_text missing required key text"},
      {"negative rid", "plugin:resources|close", {{"rid", -1}}, main,
       "invalid args `rid` for command `close`: invalid value: integer `-1`, expected u32"},
      {"string rid", "plugin:resources|close", {{"rid", "7"}}, main,
       "invalid args `rid` for command `close`: invalid type: string \"7\", expected u32"},
      {"unknown rid", "plugin:resources|close", {{"rid", 7}}, main,
       "The resource id 7 is invalid."},
      {"a program `with` may not start", "plugin:shell|open",
       {{"path", "https://ab.example"}, {"with", "/bin/sh"}}, main,
       "the program `/bin/sh` may not open addresses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case keeps services and recorded answers from carrying over into the
    // next one.
    Host host;
    // An empty `{}` in the table makes a null JSON value, not an object, so it is turned into an
    // empty object here before it is sent.
    host.send(c.command, c.args.is_null() ? json::object() : c.args, c.caller);
    const Delivery d = host.answer();
    EXPECT_EQ(d.callback, kFail);
    EXPECT_EQ(d.payload, json(c.failure));
    // The failure text alone would not show that the command stopped in time; the untouched
    // services do.
    EXPECT_TRUE(host.services.opened.empty());
    EXPECT_FALSE(host.services.exit_status);
  }
}

// One host runs the whole sequence: the text written first is what the read returns, and both
// opened addresses add up in `opened` in the order they were sent.
TEST(Dispatcher, GrantedCommandsRunForTheMainWindowOfTheContentOrigin) {
  Host host;
  EXPECT_EQ(host.send("plugin:clipboard-manager|write_text", {{"text", "你好 clipboard"}}),
            Dispatched::ran);
  EXPECT_EQ(host.answer().payload, json(nullptr));
  host.send("plugin:clipboard-manager|read_text");
  const Delivery read = host.answer();
  EXPECT_EQ(read.callback, kOk);
  EXPECT_EQ(read.payload, json("你好 clipboard"));

  host.send("plugin:shell|open", {{"path", "https://ab.example/x"}});
  EXPECT_EQ(host.answer().callback, kOk);
  // With `with` given, the request goes to `open_with` instead of `open_default`, which the joined
  // entry below shows.
  host.send("plugin:shell|open", {{"path", "mailto:someone@example.com"}, {"with", "xdg-open"}});
  EXPECT_EQ(host.answer().callback, kOk);
  EXPECT_EQ(host.services.opened,
            (std::vector<std::string>{"https://ab.example/x", "xdg-open mailto:someone@example.com"}));

  // The fake only stores the status, so the test goes on after the exit. A negative code fits i32
  // and has to arrive unchanged.
  host.send("plugin:process|exit", {{"code", -7}});
  EXPECT_EQ(host.answer().payload, json(nullptr));
  EXPECT_EQ(host.services.exit_status, -7);
  EXPECT_EQ(host.send("plugin:process|restart"), Dispatched::ran);
  EXPECT_TRUE(host.services.restarted);
  EXPECT_EQ(host.sink.got.size(), 0u);  // restart never answers

  // Query strings and fragments of the interface's own origin are local.
  host.send("plugin:clipboard-manager|read_text", {}, {"tavrilon://localhost?x#y", "main", "main"});
  EXPECT_EQ(host.answer().callback, kOk);
}

TEST(Dispatcher, WrongKeyOrUnreadableRequestDeliversNothing) {
  Host host;
  EXPECT_EQ(host.send("plugin:process|exit", {{"code", 3}}, {kPage, "main", "main"}, nullptr),
            Dispatched::dropped);
  // Same length as the right key, with only the case of the last letter changed, so the comparison
  // has to be exact to the last character.
  EXPECT_EQ(host.send("plugin:process|exit", {{"code", 3}}, {kPage, "main", "main"}, "0123456789abcdeF"),
            Dispatched::dropped);
  EXPECT_EQ(host.send("plugin:process|exit", {{"code", 3}}, {kPage, "main", "main"}, ""),
            Dispatched::dropped);
  const Caller main{kPage, "main", "main"};
  // In turn: empty text, valid JSON that is not an object, a key that is not a string, and broken
  // JSON. The last two carry the right key but lack usable callback ids, and without those there
  // is nowhere to deliver even a failure.
  for (const char* raw : {"", "null", "[1]", "{\"key\":5}", "{", "{\"key\":\"0123456789abcdef\"}",
                          "{\"key\":\"0123456789abcdef\",\"success\":-1,\"failure\":2}"})
    EXPECT_EQ(host.dispatcher->dispatch(raw, main), Dispatched::dropped) << raw;
  EXPECT_TRUE(host.sink.got.empty());
  // Every registered command was wrapped to add itself to `ran`, so an empty list means that none
  // was handed a request.
  EXPECT_TRUE(host.ran.empty());
  EXPECT_FALSE(host.services.exit_status);
}

TEST(OpenPattern, DecidesWhatMayBeOpened) {
  auto pattern = OpenPattern::compile(kOpenPattern);
  // An ASSERT, because the loop at the end dereferences the result.
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://ab", true},
      {"https://example.com/video.mp4?x=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"https://例子.中国/路径", true},  // Unicode word characters
      {"https://éa", true},
      {"https://a", false},  // one character after the scheme is not enough
      {"https://", false},
      {"https://-ab", false},
      {"HTTPS://example.com", false},
      {"Mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"/etc/passwd", false},
      {"video.mp4", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"https://\xff\xfe", false},  // not UTF-8
      {"https://a\nb", false},      // "." stops at a line break
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(pattern->matches(path), expected) << path;
}

// The refusal quotes the pattern itself, so changing `kOpenPattern` changes the text the page
// receives. Each path fails for another reason: scheme, length, case, and no scheme at all.
TEST(Dispatcher, RefusedOpenNamesThePattern) {
  for (const char* path : {"file:///etc/hostname", "https://a", "HTTPS://example.com", "relative/path"}) {
    Host host;
    host.send("plugin:shell|open", {{"path", path}});
    EXPECT_EQ(host.answer().payload,
              json(std::string("Scoped command argument at position 0 was found, but failed regex "
                               "validation ") + kOpenPattern))
        << path;
    EXPECT_TRUE(host.services.opened.empty());
  }
}

// The name is compared as a whole. "firefox" is accepted, but not with a path in front or an
// option behind it.
TEST(OpenPattern, WithAcceptsOnlyKnownProgramNames) {
  EXPECT_TRUE(allowed_open_program("xdg-open"));
  EXPECT_TRUE(allowed_open_program("firefox"));
  for (const char* name : {"", "sh", "/usr/bin/firefox", "./firefox", "firefox --new-window", "bash", "gio"})
    EXPECT_FALSE(allowed_open_program(name)) << name;
}

// Adds one to the shared counter when its last owner lets go, which makes the release of a table
// entry visible from outside.
struct Probe final : Resource {
  std::atomic<int>* dropped;
  explicit Probe(std::atomic<int>* d) : dropped(d) {}
  ~Probe() override { ++*dropped; }
};

TEST(Resources, RandomIdsAndCloseSearchesEveryTableOnce) {
  Host host;
  std::atomic<int> dropped = 0;
  std::set<std::uint32_t> ids;
  for (int i = 0; i < 200; ++i) ids.insert(host.resources.app().add(std::make_shared<Probe>(&dropped)));
  // A set keeps one copy of equal ids, so 200 entries prove that none was handed out twice.
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(host.resources.app().size(), 200u);
  // Not handed out in order.
  EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()) &&
               *ids.rbegin() - *ids.begin() == ids.size() - 1);

  const auto in_webview = host.resources.webview("main")->add(std::make_shared<Probe>(&dropped));
  const auto in_window = host.resources.window("main")->add(std::make_shared<Probe>(&dropped));
  // Any of the 200 would do; the smallest is simply the first in the set.
  const auto in_app = *ids.begin();
  // The page sends only the id and not which table it belongs to, so one command has to find it in
  // all three. The second close of the same id must fail, since the first removed the entry.
  for (const auto rid : {in_webview, in_window, in_app}) {
    host.send("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(host.answer().payload, json(nullptr));
    host.send("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(host.answer().payload,
              json("The resource id " + std::to_string(rid) + " is invalid."));
  }
  // Three probes were released, one from each table. Only one of them came from the application
  // table, which therefore goes from 200 to 199.
  EXPECT_EQ(dropped, 3);
  EXPECT_EQ(host.resources.app().size(), 199u);

  // Another window's caller cannot reach this web view's table.
  ResourceRegistry registry;
  registry.add_window("main", "main");
  registry.add_window("other", "other");
  const auto rid = registry.webview("main")->add(std::make_shared<Probe>(&dropped));
  // The refused attempt must also leave the entry in place, because the next line closes it for
  // its own window.
  EXPECT_FALSE(registry.close(rid, "other", "other").ok());
  EXPECT_TRUE(registry.close(rid, "main", "main").ok());
}

TEST(Channels, MessagesFromWorkersKeepTheirOrderAndEndLast) {
  Host host;
  CommandSet pump("pump");
  pump.commands["run"] = [](Invocation& call) {
    auto channel = channel_arg(call, "onEvent");
    if (!channel) return call.respond.reject(channel.error());
    // The task takes the channel and the responder by value: the handler returns right after
    // submitting, and the worker must not depend on the `Invocation` reference by then.
    call.pool.submit([channel = *channel, respond = call.respond] {
      for (int i = 0; i < 500; ++i) channel->send(json{{"n", i}});
      respond.resolve(nullptr);
    });
  };
  // The set and its grant are added after the dispatcher was built and still take effect, so the
  // dispatcher looks at the host's own lists and not at copies.
  host.sets.push_back(std::move(pump));
  host.config.permissions.granted.insert("plugin:pump|run");
  host.send("plugin:pump|run", {{"onEvent", "__CHANNEL__:4294967295"}});
  // 500 messages, one end marker and one answer. Nothing in the command sends the end marker; it
  // follows from the channel being let go.
  const auto got = host.sink.wait(502);
  ASSERT_EQ(got.size(), 502u);
  std::size_t answer = 0;
  std::vector<Delivery> messages;
  // The answer uses another callback than the channel, so its place among the messages is not
  // fixed. It is taken out first, and the rest must then be in strict order.
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].callback == kOk) answer = i;
    else messages.push_back(got[i]);
  }
  ASSERT_EQ(messages.size(), 501u);
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(messages[i].callback, 4294967295u);
    // `n` comes from the worker's loop and `index` is added by the channel, so comparing both with
    // `i` catches a message that was numbered in one order and delivered in another.
    EXPECT_EQ(messages[i].payload, (json{{"message", {{"n", i}}}, {"index", i}}));
  }
  EXPECT_EQ(messages.back().payload, (json{{"end", true}, {"index", 500}}));
  // Position 0 would mean that the answer overtook the first message, although the task resolves
  // only after its last send.
  EXPECT_GT(answer, 0u);

  // 4294967295, used above, is the largest 32-bit id and is accepted; 4294967296 is one more and
  // is refused.
  for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:12x", "__CHANNEL__:4294967296", "12"}) {
    Host again;
    again.sets.push_back(host.sets.back());
    again.config.permissions.granted.insert("plugin:pump|run");
    again.send("plugin:pump|run", {{"onEvent", bad}});
    const auto d = again.answer();
    EXPECT_EQ(d.callback, kFail) << bad;
    EXPECT_TRUE(d.payload.get<std::string>().starts_with("invalid args `onEvent` for command `run`: "));
  }
}

TEST(SecureRandom, KeysDifferAndCompareExactly) {
  // The argument counts bytes and the result has two hex characters for each, so 32 gives 64.
  const auto a = secure_random_hex(32), b = secure_random_hex(32);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(constant_time_equal(a, a));
  EXPECT_FALSE(constant_time_equal(a, b));
  // The first 63 characters agree, so only the difference in length can make this false.
  EXPECT_FALSE(constant_time_equal(a, a.substr(0, 63)));
}

}  // namespace
}  // namespace tavrilon

namespace tavrilon {
namespace {

// Build inputs for the start-up test: an icon of exactly `kWindowIconBytes` bytes and a single
// one-byte document. The test never asks for the page's content.
const std::vector<std::uint8_t> kIcon(kWindowIconBytes, 0xff);
const std::uint8_t kNotBrotli[] = {0};
const Asset kDocument[] = {{"/index.html", kNotBrotli, 1, 0}};

// A platform that only records the dispatcher start-up hands it.
struct BridgePlatform final : Platform {
  RecordingSink sink;
  // Not owned. It stays null until start-up calls `attach_bridge`, which the test checks before
  // using it.
  Dispatcher* dispatcher = nullptr;
  Status create_event_loop() override { return {}; }
  // Calls `ready` once and returns its status, so `app.run()` comes back after start-up instead of
  // waiting for events.
  Status run_event_loop(const std::function<Status()>& ready) override { return ready(); }
  Status create_window(const WindowConfig&, const HostConfig&) override { return {}; }
  int exit_status() const override { return 0; }
  PageSink& page_sink() override { return sink; }
  void attach_bridge(Dispatcher& d) override { dispatcher = &d; }
};

TEST(HostApp, StartUpWiresTheBridgeWithAFreshKeyAndTheCompiledGrant) {
  std::vector<std::string> keys;
  // Two complete start-ups, so that the keys of separate runs can be compared at the end.
  for (int run = 0; run < 2; ++run) {
    BridgePlatform platform;
    FakeServices services;
    HostApp app(
        platform,
        [] {
          BuildInputs in;
          in.version = "0.1.6";
          in.assets = kDocument;
          in.window_icon = kIcon;
          return build_host_config(in);
        },
        application_command_sets(services));
    ASSERT_EQ(app.run(), 0);
    ASSERT_NE(platform.dispatcher, nullptr);
    keys.push_back(platform.dispatcher->key());
    // The key is read from the attached dispatcher, because start-up makes it and the test cannot
    // know it beforehand.
    const auto request = [&](const std::string& command, json args) {
      return json{{"command", command}, {"arguments", std::move(args)}, {"success", kOk},
                  {"failure", kFail}, {"key", platform.dispatcher->key()}}
          .dump();
    };
    const Caller main{kPage, "main", "main"};
    // Each request covers one piece of wiring: the resource tables, a grant whose set is absent,
    // the version from the config, and the shell pattern. None of them needs a real desktop.
    platform.dispatcher->dispatch(request("plugin:resources|close", {{"rid", 1}}), main);
    platform.dispatcher->dispatch(request("plugin:tray|new", {}), main);
    platform.dispatcher->dispatch(request("plugin:app|version", {}), main);
    platform.dispatcher->dispatch(request("plugin:shell|open", {{"path", "file:///x"}}), main);
    const auto got = platform.sink.wait(4);
    ASSERT_EQ(got.size(), 4u);
    // Read by position, which relies on the four answers arriving in the order of the requests.
    EXPECT_EQ(got[0].payload, json("The resource id 1 is invalid."));
    EXPECT_EQ(got[1].payload, json("plugin tray not found"));
    EXPECT_EQ(got[2].payload, json("0.1.6"));
    EXPECT_EQ(got[3].callback, kFail);  // the shell set was initialized with its pattern
    EXPECT_TRUE(got[3].payload.get<std::string>().starts_with("Scoped command argument"));
  }
  EXPECT_EQ(keys[0].size(), 64u);
  EXPECT_NE(keys[0], keys[1]);
}

}  // namespace
}  // namespace tavrilon
