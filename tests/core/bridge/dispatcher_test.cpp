/*
 * Drives the dispatcher through a fake host and checks the outcomes it reports: ran, refused with
 * an answer, or dropped without one. The tests send a command with its arguments and caller, then
 * take the delivery and compare its callback id and payload. Side effects recorded by the fake
 * services, such as opened addresses and the exit status, show whether a command really acted.
 * Requests that have to be malformed, very large or deeply nested go to the dispatcher as raw text
 * instead of through the host's send.
 */
#include "core/bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes.hpp"

namespace tavrilon {
namespace {

constexpr const char* kPage = BridgeHost::kPage;
constexpr std::uint32_t kOk = BridgeHost::kOk, kFail = BridgeHost::kFail;

// The failure texts also pin the order of the checks. A command without the plugin prefix is "not
// found" even from a foreign origin, so that test comes before the grant check. A granted name
// passes the grant check first and only then fails because its plugin or command is not
// registered.
TEST(Dispatcher, FailureTableAndGrants) {
  struct Case {
    std::string name;
    std::string command;
    json args;
    Caller caller;
    // The whole payload expected on the failure callback, compared exactly, so rewording a message
    // in the dispatcher breaks its case here.
    std::string failure;
  };
  const Caller main{kPage, "main", "main"};
  // Argument errors name the argument and the command without its plugin. Values are not
  // converted: 1 is no boolean and "7" is no u32. The exit code 4294967296 is 2^32, beyond the i32
  // maximum of 2147483647, and must be rejected rather than wrapped to 0.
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
    // A new host for each case, so that an address or exit status found below can only come from
    // this case.
    BridgeHost host;
    // Cases written with {} hold a JSON null; they are sent as an empty object, so that the
    // missing arguments are not themselves the failure.
    host.send(c.command, c.args.is_null() ? json::object() : c.args, c.caller);
    const Delivery d = host.answer();
    EXPECT_EQ(d.callback, kFail);
    EXPECT_EQ(d.payload, json(c.failure));
    // A failure answer alone is not enough: the refused command must also have left the services
    // untouched.
    EXPECT_TRUE(host.services.opened.empty());
    EXPECT_FALSE(host.services.exit_status);
  }
}

TEST(Dispatcher, GrantedCommandsRunForTheMainWindowOfTheContentOrigin) {
  // One host serves the whole test, so its state carries over: read_text returns what write_text
  // stored, and `opened` gathers both addresses in order.
  BridgeHost host;
  EXPECT_EQ(host.send("plugin:clipboard-manager|write_text", {{"text", "你好 clipboard"}}),
            Dispatched::ran);
  EXPECT_EQ(host.answer().payload, json(nullptr));
  host.send("plugin:clipboard-manager|read_text");
  const Delivery read = host.answer();
  EXPECT_EQ(read.callback, kOk);
  EXPECT_EQ(read.payload, json("你好 clipboard"));

  host.send("plugin:shell|open", {{"path", "https://ab.example/x"}});
  EXPECT_EQ(host.answer().callback, kOk);
  host.send("plugin:shell|open", {{"path", "mailto:someone@example.com"}, {"with", "xdg-open"}});
  EXPECT_EQ(host.answer().callback, kOk);
  EXPECT_EQ(host.services.opened,
            (std::vector<std::string>{"https://ab.example/x", "xdg-open mailto:someone@example.com"}));

  // A negative status is accepted and kept as it is. Unlike restart below, exit is answered, with
  // null.
  host.send("plugin:process|exit", {{"code", -7}});
  EXPECT_EQ(host.answer().payload, json(nullptr));
  EXPECT_EQ(host.services.exit_status, -7);
  EXPECT_EQ(host.send("plugin:process|restart"), Dispatched::ran);
  EXPECT_TRUE(host.services.restarted);
  // This count works because the earlier answers are no longer in the sink by now; an answer left
  // there would look like one from restart.
  EXPECT_EQ(host.sink.got.size(), 0u);  // restart never answers

  // Query strings and fragments of the interface's own origin are local.
  host.send("plugin:clipboard-manager|read_text", {}, {std::string(embedded_origin()) + "?x#y", "main", "main"});
  EXPECT_EQ(host.answer().callback, kOk);
}

TEST(Dispatcher, WrongKeyOrUnreadableRequestDeliversNothing) {
  BridgeHost host;
  EXPECT_EQ(host.send("plugin:process|exit", {{"code", 3}}, {kPage, "main", "main"}, nullptr),
            Dispatched::dropped);
  // This key ends in a capital F, so the comparison has to respect case.
  EXPECT_EQ(host.send("plugin:process|exit", {{"code", 3}}, {kPage, "main", "main"}, "0123456789abcdeF"),
            Dispatched::dropped);
  EXPECT_EQ(host.send("plugin:process|exit", {{"code", 3}}, {kPage, "main", "main"}, ""),
            Dispatched::dropped);
  const Caller main{kPage, "main", "main"};
  // These fail by their form: empty or cut-off text, values that are not objects, a key that is
  // not a string, and callback ids that are absent or negative. With no usable failure id there is
  // nowhere to send an error.
  for (const char* raw : {"", "null", "[1]", "{\"key\":5}", "{", "{\"key\":\"0123456789abcdef\"}",
                          "{\"key\":\"0123456789abcdef\",\"success\":-1,\"failure\":2}"})
    EXPECT_EQ(host.dispatcher->dispatch(raw, main), Dispatched::dropped) << raw;
  EXPECT_TRUE(host.sink.got.empty());
  EXPECT_TRUE(host.ran.empty());
  EXPECT_FALSE(host.services.exit_status);
}

// Requests the JSON reader refuses, in the order the page's bridge writes
// the members: the ids come after the arguments that spoil the text.
TEST(Dispatcher, AnUnreadableRequestIsAnsweredWhenItsIdsCanBeRead) {
  BridgeHost host;
  const Caller main{kPage, "main", "main"};
  // The ids are written out as literals and have to agree with kOk and kFail, because the checks
  // compare the delivered callback with those constants.
  const auto request = [](const std::string& arguments, const char* key = BridgeHost::kKey) {
    return R"({"command":"plugin:app|version","arguments":)" + arguments +
           R"(,"success":11,"failure":22,"key":")" + key + "\"}";
  };
  const struct {
    const char* name;
    std::string arguments;
  } cases[] = {
      {"lone high surrogate", R"({"path":"a\ud800b"})"},
      {"lone low surrogate", R"({"path":"\udc00"})"},
      {"number out of range", R"({"code":1e999})"},
      {"control character in a string", "{\"path\":\"a\x01" "b\"}"},
      {"invalid UTF-8 in a string", "{\"path\":\"a\xff" "b\"}"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that exactly one delivery can be demanded below.
    host.sink.clear();
    EXPECT_EQ(host.dispatcher->dispatch(request(c.arguments), main), Dispatched::refused) << c.name;
    const auto got = host.sink.wait(1);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].callback, kFail) << c.name;
    EXPECT_TRUE(got[0].payload.get<std::string>().starts_with("the request could not be read: ")) << c.name;
  }
  EXPECT_TRUE(host.ran.empty());
  // Refused requests that got an answer are not counted; the counter is for those that could not
  // be answered.
  EXPECT_EQ(host.dispatcher->unreadable(), 0u);

  // Without the right key, or without ids to answer to: nothing is
  // delivered; the request is counted and logged.
  host.sink.clear();
  testing::internal::CaptureStderr();
  // In order: a wrong key, text that ends before the failure id and key, a negative failure id,
  // and bytes with no JSON in them. The counter must reach 4 for these four.
  const std::string unanswerable[] = {
      request(R"({"path":"\ud800"})", "0123456789abcdeF"),
      R"({"command":"plugin:app|version","arguments":{"path":"\ud800"},"success":11)",
      R"({"command":"plugin:app|version","arguments":{"path":"\ud800"},"success":11,"failure":-2,"key":")" +
          std::string(BridgeHost::kKey) + "\"}",
      "\xff\xfe",
  };
  for (const auto& raw : unanswerable) EXPECT_EQ(host.dispatcher->dispatch(raw, main), Dispatched::dropped) << raw;
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.dispatcher->unreadable(), 4u);
  EXPECT_NE(log.find("a bridge request could not be read"), std::string::npos) << log;
  // An absence cannot be waited for, so a late delivery gets 50 ms to show up before the sink is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(host.sink.got.empty());
}

// Large requests are read; deep ones are refused without harm.
TEST(Dispatcher, HugeAndDeepRequests) {
  BridgeHost host;
  const Caller main{kPage, "main", "main"};
  const auto request = [](const std::string& arguments) {
    return R"({"command":"plugin:shell|open","arguments":)" + arguments +
           R"(,"success":11,"failure":22,"key":")" + std::string(BridgeHost::kKey) + "\"}";
  };
  // A 16 MiB path is read and refused by the pattern like any other.
  EXPECT_EQ(host.dispatcher->dispatch(request(R"({"path":")" + std::string(16u << 20, 'x') + "\"}"), main),
            Dispatched::ran);
  // Reading succeeded and the command itself turned the path down, which is why the outcome is
  // "ran" although the answer goes to the failure callback.
  EXPECT_EQ(host.answer().callback, kFail);
  // Nesting as deep as the reader would take is refused unread, and
  // answered; a few levels are read as usual.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The depth has to be noticed before the text is parsed, yet the ids after the brackets must
  // still be found for the answer to arrive.
  EXPECT_EQ(host.dispatcher->dispatch(request(R"({"path":"https://example.com","x":)" + nested(200000) + "}"), main),
            Dispatched::refused);
  const Delivery refused = host.answer();
  EXPECT_EQ(refused.callback, kFail);
  EXPECT_EQ(refused.payload, json("the request could not be read: nested deeper than 128 levels"));
  // The 100 brackets sit inside the arguments object and the request object, which makes 102
  // levels, under the limit of 128. The extra member x does not stop the command from opening the
  // address.
  EXPECT_EQ(host.dispatcher->dispatch(request(R"({"path":"https://example.com","x":)" + nested(100) + "}"), main),
            Dispatched::ran);
  EXPECT_EQ(host.answer().callback, kOk);
}

}  // namespace
}  // namespace tavrilon
