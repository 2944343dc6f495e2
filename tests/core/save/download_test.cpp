// Saving from a real HTTP server on loopback with the real client: the file
// lands whole or not at all, and a failed or stopped save leaves nothing in
// the folder.
#include "core/save/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/os.hpp"
#include "fakes.hpp"

namespace tavrilon::save {
namespace {

namespace fs = std::filesystem;

// Without a length the head promises no size, and "Connection: close" makes the end of the
// connection the end of the body. A given length is sent as it stands, even when the body does not
// match it.
std::string head(std::optional<std::size_t> length, const std::string& status = "200 OK") {
  std::string h = "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Type: video/mp4\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  return h + "\r\n";
}

// A set makes comparisons independent of the directory's order. Subfolders are listed by name but
// not entered, and a missing folder throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(os::path_to_utf8(e.path().filename()));
  return names;
}

// Binary mode keeps every byte as stored. A file that cannot be opened reads as "", so tests for
// content expect non-empty text.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can rely on its content.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Removes the folder at the end of the scope, also when a failed ASSERT returns early. Declared
// before the server in the tests, it outlives it.
struct Folder {
  fs::path path = fresh_temp_folder("tavrilon-save-test");
  ~Folder() { fs::remove_all(path); }
};

// Starts as an error, so an outcome that was never filled in cannot pass for a success.
struct Outcome {
  Result<Saved> saved = Error{"not run"};
  std::vector<Progress> progress;
};

Outcome save(const std::string& url, const fs::path& folder, const std::string& name, bool replace,
         std::atomic<bool>* stop = nullptr) {
  updater::CurlHttpClient http;
  SaveRequest request;
  request.url = url;
  request.folder = folder;
  // Only the first name goes without a number: for "work", n = 1 gives "work.mp4" and n = 3 gives
  // "work (3).mp4".
  request.name = [name](unsigned n) {
    if (n == 1) return name + ".mp4";
    return name + " (" + std::to_string(n) + ").mp4";
  };
  request.replace = replace;
  request.stop = stop;
  Outcome run;
  run.saved = save_download(http, request, [&](const Progress& p) {
    run.progress.push_back(p);
    // Raised from inside the first report, so the save is already under way when it is told to
    // stop.
    if (stop) *stop = true;
  });
  return run;
}

TEST(SaveDownload, StreamsIntoATemporaryFileThenMovesItIntoPlace) {
  const std::string body = std::string(300'000, 'x') + "end";
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with a length" : "to the end of the connection");
    Folder folder;
    // 300,003 bytes, given to the server as 100,000 and then 200,003, so the file has to be joined
    // from more than one piece.
    LoopbackServer server({{head(announced ? std::optional(body.size()) : std::nullopt), body.substr(0, 100'000),
                            body.substr(100'000)}});
    Outcome run = save(server.url("/download/1"), folder.path, "夏季防晒霜_2026-12-17", false);
    ASSERT_TRUE(run.saved.ok()) << run.saved.error();
    EXPECT_EQ(run.saved->name, "夏季防晒霜_2026-12-17.mp4");
    EXPECT_EQ(run.saved->path, folder.path / os::path_from_utf8("夏季防晒霜_2026-12-17.mp4"));
    EXPECT_EQ(run.saved->size, body.size());
    EXPECT_EQ(read_file(run.saved->path), body);
    // The full listing is compared, so a temporary file left beside the result would fail here.
    EXPECT_EQ(names_in(folder.path), std::set<std::string>{"夏季防晒霜_2026-12-17.mp4"});
    ASSERT_GE(run.progress.size(), 2u);
    EXPECT_EQ(run.progress.front().received, 0u);
    EXPECT_EQ(run.progress.back().received, body.size());
    // The total is known only from Content-Length; without one it stays empty to the last report.
    EXPECT_EQ(run.progress.back().total, announced ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
  }
}

TEST(SaveDownload, ReplacesOnlyWithConsentAndOtherwiseNumbersTheName) {
  Folder folder;
  write_file(folder.path / "work.mp4", "old");
  write_file(folder.path / "work (2).mp4", "old 2");
  {
    // With n = 1 and n = 2 taken and no consent to replace, n = 3 is the first free name.
    LoopbackServer server({{head(3), "new"}});
    Outcome run = save(server.url("/v"), folder.path, "work", false);
    ASSERT_TRUE(run.saved.ok()) << run.saved.error();
    EXPECT_EQ(run.saved->name, "work (3).mp4");
  }
  EXPECT_EQ(read_file(folder.path / "work.mp4"), "old");
  EXPECT_EQ(read_file(folder.path / "work (2).mp4"), "old 2");
  EXPECT_EQ(read_file(folder.path / "work (3).mp4"), "new");
  {
    LoopbackServer server({{head(5), "newer"}});
    Outcome run = save(server.url("/v"), folder.path, "work", true);
    ASSERT_TRUE(run.saved.ok()) << run.saved.error();
    EXPECT_EQ(run.saved->name, "work.mp4");
  }
  EXPECT_EQ(read_file(folder.path / "work.mp4"), "newer");
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(names_in(folder.path), (std::set<std::string>{"work.mp4", "work (2).mp4", "work (3).mp4"}));
}

TEST(SaveDownload, AFailedSaveLeavesNothingAndSaysWhyInChinese) {
  struct Case {
    const char* what;
    std::vector<std::string> answer;  // empty: nobody listens
    std::string want;
  };
  const Case cases[] = {
      {"the body ends before its announced length", {head(100), std::string(50, 'x')},
       "下载的文件不完整 (收到 50 字节, 应为 100 字节), 文件没有保存"},
      {"the server refuses", {head(std::nullopt, "403 Forbidden"), R"({"message":"下载链接无效或已过期"})"},
       "服务器拒绝了下载 (403 Forbidden), 文件没有保存"},
      {"the server has nothing", {head(0, "404 Not Found")}, "服务器拒绝了下载 (404 Not Found), 文件没有保存"},
      {"nobody answers", {}, kNetworkText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    // Every case may replace this file, so a failure has to leave the old content in place until
    // the new file is whole.
    write_file(folder.path / "work.mp4", "kept");
    Outcome run;
    if (c.answer.empty()) {
      // Port 1 on loopback has no listener, so the connection itself fails.
      run = save("http://127.0.0.1:1/v", folder.path, "work", true);
    } else {
      LoopbackServer server({c.answer});
      run = save(server.url("/v"), folder.path, "work", true);
    }
    ASSERT_FALSE(run.saved.ok());
    EXPECT_EQ(run.saved.error(), c.want);
    EXPECT_EQ(names_in(folder.path), std::set<std::string>{"work.mp4"});
    EXPECT_EQ(read_file(folder.path / "work.mp4"), "kept");
  }
}

TEST(SaveDownload, StoppingMidwayLeavesNothing) {
  Folder folder;
  // The announced 2,621,440 bytes match the 40 pieces exactly, so a short body cannot be the cause
  // of the failure.
  std::vector<std::string> answer{head(64 * 1024 * 40)};
  for (int i = 0; i < 40; ++i) answer.push_back(std::string(64 * 1024, 'v'));
  LoopbackServer server({answer});
  std::atomic<bool> stop{false};
  Outcome run = save(server.url("/v"), folder.path, "work", false, &stop);
  ASSERT_FALSE(run.saved.ok());
  EXPECT_EQ(run.saved.error(), kStoppedText);
  EXPECT_TRUE(names_in(folder.path).empty());
}

TEST(SaveDownload, AFolderThatIsGoneIsAFailureWithNothingWritten) {
  Folder folder;
  LoopbackServer server({{head(2), "ok"}});
  Outcome run = save(server.url("/v"), folder.path / "gone", "work", true);
  ASSERT_FALSE(run.saved.ok());
  // Only the start is compared, since the text may go on with a cause.
  EXPECT_TRUE(run.saved.error().starts_with(kWriteText)) << run.saved.error();
  // An empty parent also shows that the missing folder was not created.
  EXPECT_TRUE(names_in(folder.path).empty());
}

}  // namespace
}  // namespace tavrilon::save
