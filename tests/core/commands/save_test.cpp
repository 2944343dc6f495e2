// The save set through the bridge as the page reaches it: the page says what
// to save and never where; the file goes where the person chose in the
// dialog the host showed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/os/os.hpp"
#include "core/save/download.hpp"
#include "core/save/file_name.hpp"
#include "fakes.hpp"

namespace tavrilon {
namespace {

namespace fs = std::filesystem;
// Must stay equal to the number in `kOnProgress`, since progress messages are recognized by this
// callback id.
constexpr std::uint32_t kChannel = 55;
const std::string kOnProgress = "__CHANNEL__:55";

std::string ok_answer(const std::string& body) {
  // The length counts bytes, not characters, so it also holds for a body with multi-byte text.
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps line ends as they are, so the comparison covers the exact bytes.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // Lists whatever is in the folder, so a leftover partial file would show up as an extra name.
  for (const auto& e : fs::directory_iterator(folder)) names.insert(os::path_to_utf8(e.path().filename()));
  return names;
}

// A test host with two new folders of its own: `data` for what the application remembers and
// `folder` for the saved files.
struct SaveHost : BridgeHost {
  fs::path data = fresh_temp_folder("tavrilon-save-data");
  fs::path folder = fresh_temp_folder("tavrilon-save-into");
  SaveHost() { services.data_dir = os::path_to_utf8(data); }
  ~SaveHost() {
    // The pool stops first, so that no worker is still writing into the folders while they are
    // removed.
    pool.stop();
    fs::remove_all(data);
    fs::remove_all(folder);
  }
  Delivery call(const std::string& command, json args) {
    send("plugin:save|" + command, std::move(args));
    // Takes only a delivery with one of the two answer ids; progress messages stay in the sink for
    // `progress` to read afterwards.
    return sink.take_answer(kOk, kFail);
  }
  std::vector<json> progress() {
    std::vector<json> out;
    for (const auto& d : sink.wait(0))
      if (d.callback == kChannel && d.payload.contains("message")) out.push_back(d.payload["message"]);
    return out;
  }
};

TEST(SaveCommands, ThePageCannotNameWhereAFileGoes) {
  SaveHost host;
  const json video = {{"url", "http://127.0.0.1:1/v"}, {"kind", "video"}, {"sellingPoint", "防晒"}};
  // Copies the valid arguments and adds or replaces some, so each case is wrong in only the way it
  // names.
  const auto with = [&](json extra) {
    json args = video;
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  };
  const std::string place = "the page cannot name where a file is saved; the person chooses it in the system's dialog";
  struct Case {
    std::string command;
    json args;
    std::string want;
  };
  // Names that would set a place get their own reason, while `extra` is just unknown. In
  // `save_into`, `folder` is allowed but must be an id: text is refused by type, and the number
  // 12345 fails only at the lookup. The case with folder 1 and a path is refused for the path, so
  // argument names are checked before the id is looked up.
  const Case cases[] = {
      {"save", with({{"path", "/tmp/x.mp4"}}), "invalid args `path` for command `save`: " + place},
      {"save", with({{"fileName", "..\\..\\x.mp4"}}), "invalid args `fileName` for command `save`: " + place},
      {"save", with({{"folder", "/tmp"}}), "invalid args `folder` for command `save`: " + place},
      {"save", with({{"extra", 1}}), "invalid args `extra` for command `save`: unknown argument"},
      {"save", with({{"account", "../../etc"}}),
       "invalid args `account` for command `save`: expected an opaque key of 1 to 128 letters, digits, \"-\" and \"_\""},
      {"save", with({{"account", "a\\b"}}),
       "invalid args `account` for command `save`: expected an opaque key of 1 to 128 letters, digits, \"-\" and \"_\""},
      {"save", with({{"url", "file:///etc/passwd"}}), "invalid args `url` for command `save`: expected an http or https address"},
      {"save", with({{"url", "/etc/passwd"}}), "invalid args `url` for command `save`: expected an http or https address"},
      {"save", with({{"kind", "../x"}}), "invalid args `kind` for command `save`: expected \"video\" or \"frame\""},
      {"choose_folder", {{"folder", "/tmp"}}, "invalid args `folder` for command `choose_folder`: " + place},
      {"save_into", with({{"folder", "/tmp"}}),
       "invalid args `folder` for command `save_into`: expected the id of a folder chosen with choose_folder; the page "
       "cannot name a folder"},
      {"save_into", with({{"folder", ".."}}),
       "invalid args `folder` for command `save_into`: expected the id of a folder chosen with choose_folder; the page "
       "cannot name a folder"},
      {"save_into", with({{"folder", 12345}}), "The resource id 12345 is invalid."},
      {"save_into", with({{"folder", 1}, {"path", "/tmp"}}), "invalid args `path` for command `save_into`: " + place},
      {"reveal", {{"id", 1}, {"path", "/etc/passwd"}}, "invalid args `path` for command `reveal`: " + place},
  };
  // Both dialogs would give an answer if they were shown, so the empty lists below mean that each
  // refusal came before any dialog.
  host.services.save_answer = os::path_to_utf8(host.folder / "x.mp4");
  host.services.folder_answer = os::path_to_utf8(host.folder);
  for (const auto& c : cases) {
    const Delivery d = host.call(c.command, c.args);
    EXPECT_EQ(d.callback, BridgeHost::kFail) << c.args.dump();
    EXPECT_EQ(d.payload, json(c.want)) << c.args.dump();
  }
  // Nothing was asked of the person and nothing written.
  EXPECT_TRUE(host.services.save_dialogs.empty());
  EXPECT_TRUE(host.services.folder_dialogs.empty());
  EXPECT_TRUE(names_in(host.folder).empty());

  // Granted to the main window of the content origin alone.
  for (const Caller& caller : {Caller{"https://evil.example/", "main", "main"}, Caller{BridgeHost::kPage, "other", "other"}}) {
    host.send("plugin:save|save", video, caller);
    EXPECT_EQ(host.sink.take_answer(BridgeHost::kOk, BridgeHost::kFail).payload,
              json("Command plugin:save|save not allowed by ACL"));
  }
  EXPECT_TRUE(host.services.save_dialogs.empty());
}

TEST(SaveCommands, SavesWhereTheDialogSaidAndRemembersTheFolderPerAccount) {
  SaveHost host;
  const std::string body(200'000, 'm');
  LoopbackServer server({{ok_answer(body)}});
  // Deliberately not the suggested name, so the test can tell that the file follows the dialog's
  // answer and not the suggestion.
  const fs::path chosen = host.folder / os::path_from_utf8("我的视频.mp4");
  host.services.save_answer = os::path_to_utf8(chosen);
  const json args = {{"url", server.url("/download/t1")}, {"kind", "video"}, {"sellingPoint", "夏季/防晒霜"},
                     {"account", "acct-1"},           {"onProgress", kOnProgress}};
  const Delivery d = host.call("save", args);
  ASSERT_EQ(d.callback, BridgeHost::kOk) << d.payload.dump();
  EXPECT_EQ(d.payload["saved"], true);
  EXPECT_EQ(d.payload["name"], "我的视频.mp4");
  const std::uint32_t id = d.payload["id"];
  EXPECT_EQ(read_file(chosen), body);
  // Exactly one name: no temporary file may remain beside the finished one.
  EXPECT_EQ(names_in(host.folder), std::set<std::string>{"我的视频.mp4"});
  ASSERT_EQ(host.services.save_dialogs.size(), 1u);
  // The start folder is empty because this account has not saved yet. The slash in the selling
  // point becomes "_" in the suggestion, so it cannot act as a folder separator.
  EXPECT_EQ(host.services.save_dialogs[0],
            std::make_pair(std::string(), "夏季_防晒霜_" + save::local_date() + ".mp4"));
  // The first message names the save; the last one has it all.
  const auto progress = host.progress();
  ASSERT_GE(progress.size(), 2u);
  // The total is null because this message goes out before the length of the download is known.
  EXPECT_EQ(progress.front(), (json{{"id", id}, {"received", 0}, {"total", nullptr}}));
  EXPECT_EQ(progress.back(), (json{{"id", id}, {"received", body.size()}, {"total", body.size()}}));

  // The page passes the id and never a path; the host still knows the place after the save has
  // finished.
  EXPECT_EQ(host.call("reveal", {{"id", id}}).payload, json(nullptr));
  EXPECT_EQ(host.services.revealed, std::vector<std::string>{os::path_to_utf8(chosen)});

  // The same account starts where it saved last; another one does not.
  host.services.save_answer = std::nullopt;
  // The dialogs are cancelled from here on, so these calls only record where each dialog would
  // start. Without a selling point the suggestion begins with "作品", and a frame gets ".png".
  for (const char* account : {"acct-1", "acct-2"}) host.call("save", {{"url", server.url("/x")}, {"kind", "frame"}, {"account", account}});
  ASSERT_EQ(host.services.save_dialogs.size(), 3u);
  EXPECT_EQ(host.services.save_dialogs[1].first, os::path_to_utf8(host.folder));
  EXPECT_EQ(host.services.save_dialogs[2].first, "");
  EXPECT_EQ(host.services.save_dialogs[1].second, "作品_" + save::local_date() + ".png");
  // Kept across runs: a new host with the same data folder.
  {
    BridgeHost next;
    // A plain `BridgeHost`, because a `SaveHost` would bring a new data folder and the remembered
    // place would not be in it.
    next.services.data_dir = os::path_to_utf8(host.data);
    next.send("plugin:save|choose_folder", {{"account", "acct-1"}});
    next.sink.take_answer(BridgeHost::kOk, BridgeHost::kFail);
    EXPECT_EQ(next.services.folder_dialogs, std::vector<std::string>{os::path_to_utf8(host.folder)});
  }
}

TEST(SaveCommands, ACancelledDialogSavesNothing) {
  SaveHost host;
  LoopbackServer server({{ok_answer("never fetched")}});
  // No answer was set for the dialog, which counts as a cancel. It is reported as a success with
  // `saved` false, and the server sees no request because the dialog comes before the download.
  const Delivery d = host.call("save", {{"url", server.url("/v")}, {"kind", "video"}, {"sellingPoint", "x"}});
  EXPECT_EQ(d.callback, BridgeHost::kOk);
  EXPECT_EQ(d.payload, (json{{"saved", false}}));
  EXPECT_TRUE(names_in(host.folder).empty());
  EXPECT_TRUE(server.requests.empty());
}

TEST(SaveCommands, SaveIntoAChosenFolderNumbersNamesAndReplacesNothing) {
  SaveHost host;
  const std::string date = save::local_date();
  // Takes the plain name before any save, so the two frames have to become "(2)" and "(3)" and
  // this content must still be there at the end.
  std::ofstream(host.folder / os::path_from_utf8("防晒_" + date + ".png")) << "the person's own";
  LoopbackServer server({{ok_answer("frame one")}, {ok_answer("frame two")}});
  host.services.folder_answer = os::path_to_utf8(host.folder);
  const Delivery chosen = host.call("choose_folder", {{"account", "acct-1"}});
  ASSERT_EQ(chosen.callback, BridgeHost::kOk) << chosen.payload.dump();
  // The page gets an id in place of the path and uses the same one for both saves.
  const std::uint32_t folder = chosen.payload["id"];
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const Delivery d = host.call("save_into", {{"folder", folder}, {"url", server.url("/media/f.png")}, {"kind", "frame"},
                                               {"sellingPoint", "防晒"}});
    ASSERT_EQ(d.callback, BridgeHost::kOk) << d.payload.dump();
    names.push_back(d.payload["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"防晒_" + date + " (2).png", "防晒_" + date + " (3).png"}));
  EXPECT_EQ(read_file(host.folder / os::path_from_utf8("防晒_" + date + ".png")), "the person's own");
  EXPECT_EQ(read_file(host.folder / os::path_from_utf8(names[0])), "frame one");
  EXPECT_EQ(read_file(host.folder / os::path_from_utf8(names[1])), "frame two");

  host.services.folder_answer = std::nullopt;
  // A cancelled choice is a success with null, so the page can tell it from an error.
  EXPECT_EQ(host.call("choose_folder", {{"account", "acct-1"}}).payload, json(nullptr));
}

TEST(SaveCommands, CancelStopsASaveUnderWayAndLeavesNothing) {
  SaveHost host;
  // Announces 4194304 bytes and sends them as 64 pieces of 65536, so the save is meant to be still
  // under way when the cancel arrives.
  std::vector<std::string> slow{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4194304\r\n\r\n"};
  for (int i = 0; i < 64; ++i) slow.push_back(std::string(64 * 1024, 'v'));
  LoopbackServer server({slow});
  host.services.save_answer = os::path_to_utf8(host.folder / "v.mp4");
  host.send("plugin:save|save", {{"url", server.url("/v")}, {"kind", "video"}, {"onProgress", kOnProgress}});
  // The first progress message carries the id. The page needs it from there, because the save's
  // own answer comes only when it is over.
  const auto first = host.sink.wait(1);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.front().callback, kChannel);
  const std::uint32_t id = first.front().payload["message"]["id"];
  // Not the save's answer: that one is the failure below.
  host.send("plugin:save|cancel", {{"id", id}});
  Delivery cancelled, failed;
  // The cancel and the stopped save each answer once, in either order, so the two are sorted by
  // callback id.
  for (int i = 0; i < 2; ++i) {
    const Delivery d = host.sink.take_answer(BridgeHost::kOk, BridgeHost::kFail);
    (d.callback == BridgeHost::kOk ? cancelled : failed) = d;
  }
  EXPECT_EQ(cancelled.payload, json(nullptr));
  EXPECT_EQ(failed.payload, json(save::kStoppedText));
  EXPECT_TRUE(names_in(host.folder).empty());
  // A stopped save leaves no finished file, so its id cannot be revealed.
  EXPECT_EQ(host.call("reveal", {{"id", id}}).payload, json("这个文件还没有保存完成"));
}

}  // namespace
}  // namespace tavrilon
