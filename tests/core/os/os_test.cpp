// The OS seam, run on Linux and, cross-built, under Wine.
#include "core/os/os.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace tavrilon {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A file that cannot be opened reads as empty text. Binary mode keeps Windows from translating
// line ends, so the comparison is byte for byte.
std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder per test, under the system's temporary directory.
class OsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<unsigned char, 8> r{};
    os::secure_random(r.data(), r.size());
    std::string name = "tavrilon-os-test-";
    // Uses the low four bits of each random byte, so eight bytes give eight hex digits; 0xa7, for
    // example, gives '7'.
    for (auto c : r) name += "0123456789abcdef"[c & 15];
    dir_ = os::temp_directory() / name;
    // The inner value is false when the folder already existed, so a leftover folder fails the
    // test instead of being reused.
    ASSERT_TRUE(*os::make_private_folder(dir_));
  }
  void TearDown() override {
    // With an error code, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST(OsCommandLine, QuotesArgumentsAsTheCRuntimeSplitsThem) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"("\"")"},
      // Backslashes are literal unless a quote follows them.
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(\\server\share)", R"(\\server\share)"},
      {"中文 名", "\"中文 名\""},
      {"/ARGS", "/ARGS"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::quote_windows_argument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(os::windows_command_line(R"(C:\Program Files\app.exe)", {"a b", ""}),
            R"("C:\Program Files\app.exe" "a b" "")");
}

// The child writes the arguments it received, one per line of a NUL
// separated list, into the file named by its first argument; what it read
// must be exactly what was given, after the system's own splitting.
TEST_F(OsFiles, StartedProcessReceivesExactlyItsArguments) {
  auto self = os::own_program();
  ASSERT_TRUE(self) << self.error();
  // The helper is expected in the same folder as the test program.
  const fs::path helper = self->parent_path() / TAVRILON_ECHO_ARGS_NAME;
  const fs::path out = dir_ / "args.bin";
  const std::vector<std::string> args = {
      os::path_to_utf8(out), "plain", "", "two words", R"(say "hi")", R"(C:\my dir\)", R"(a\\"b)",
      R"(trailing\\)", "tab\there", "中文 名 é", "--profile=a b", "\"", "\\"};
  auto child = os::start_process(helper, args);
  ASSERT_TRUE(child) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  // The helper returns 7 only after a successful write; 1 means it got no arguments and 2 that
  // writing failed.
  EXPECT_EQ(*status, 7);
  std::string expected;
  // Every argument ends in a NUL, so an empty one still shows, as two NULs in a row. The output
  // path is itself the first entry.
  for (const auto& a : args) expected += a + '\0';
  EXPECT_EQ(content(out), expected);
}

// The failure must come from start_process itself, not later as the exit status of a child.
TEST_F(OsFiles, StartingAMissingProgramFails) {
  auto child = os::start_process(dir_ / "no-such-program.exe", {});
  EXPECT_FALSE(child);
}

// The second write must fail and leave the first content alone. The error names the file, and a
// missing parent folder is an error, not something to create.
TEST_F(OsFiles, NewFileIsWrittenOnceAndNeverOverwritten) {
  const fs::path file = dir_ / "installer.bin";
  ASSERT_TRUE(os::write_new_file(file, bytes("first")));
  EXPECT_EQ(content(file), "first");
  auto again = os::write_new_file(file, bytes("second"));
  EXPECT_FALSE(again);
  EXPECT_NE(again.error().find("installer.bin"), std::string::npos) << again.error();
  EXPECT_EQ(content(file), "first");
  EXPECT_FALSE(os::write_new_file(dir_ / "missing-folder" / "x", bytes("x")));
}

// The new content is shorter on purpose: writing over the old bytes in place would leave a visible
// tail. The folder listing then shows that no temporary file stays behind.
TEST_F(OsFiles, ReplaceSwapsTheWholeContentAndLeavesNothingBeside) {
  const fs::path file = dir_ / "session.key";
  ASSERT_TRUE(os::replace_file(file, bytes("old content, longer than the new")));
  ASSERT_TRUE(os::replace_file(file, bytes("new")));
  EXPECT_EQ(content(file), "new");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(os::path_to_utf8(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"session.key"});
}

TEST_F(OsFiles, PrivateFileReadsBackAndTellsWhatItMustNotTrust) {
  using State = os::PrivateFile::State;
  const fs::path file = dir_ / "key";
  // Reports a read error as a test failure, then returns Missing only to have a value to give
  // back.
  const auto state = [&](const fs::path& p, std::size_t max) {
    auto r = os::read_private_file(p, max);
    EXPECT_TRUE(r) << r.error();
    return r ? r->state : State::Missing;
  };
  // A file that is not there is a state of its own, not an error.
  EXPECT_EQ(state(file, 64), State::Missing);

  ASSERT_TRUE(os::replace_file(file, bytes("0123456789")));
  auto read = os::read_private_file(file, 64);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->state, State::Read);
  EXPECT_EQ(read->bytes, bytes("0123456789"));

  // Ten bytes against a limit of nine: the file is refused whole, not cut to fit.
  EXPECT_EQ(state(file, 9), State::Untrusted) << "larger than allowed";
  if (os::platform().target != "windows") {
    // Access bits exist only on POSIX; on Windows the folder's access list decides.
    fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
    EXPECT_EQ(state(file, 64), State::Untrusted) << "readable by the group";
    fs::create_symlink(file, dir_ / "link");
    // The target is group-readable by now, which alone gives the Untrusted state without an error,
    // so an error here can only come from the link.
    EXPECT_FALSE(os::read_private_file(dir_ / "link", 64)) << "never through a link";
  }
}

// Three outcomes are told apart: true when the folder was made, false when it was already there,
// and an error when it cannot be made.
TEST_F(OsFiles, FolderIsMadeOnceAndNamesAreUtf8) {
  const fs::path folder = dir_ / os::path_from_utf8("Tavrilon-0.1.7-updater-中文");
  auto made = os::make_private_folder(folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(*made);
  auto again = os::make_private_folder(folder);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(os::path_to_utf8(folder.filename()), "Tavrilon-0.1.7-updater-中文");
  EXPECT_FALSE(os::make_private_folder(dir_ / "a" / "b")) << "the parent is missing";
}

TEST(Os, TemporaryDirectoryExists) { EXPECT_TRUE(fs::is_directory(os::temp_directory())); }

TEST(Os, EnvironmentTellsMissingFromPresent) {
  EXPECT_FALSE(os::environment("TAVRILON_SURELY_NOT_SET_7F3A").has_value());
  auto path = os::environment("PATH");
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(path->empty());
}

// Two equal 32-byte draws, or one of all zeros, are so unlikely that either means the buffer was
// not filled with random bytes.
TEST(Os, SecureRandomGivesFreshBytes) {
  std::array<std::uint8_t, 32> a{}, b{}, zero{};
  os::secure_random(a.data(), a.size());
  os::secure_random(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(a, zero);
}

// The start-up thread needs more stack than a thread gets by default on
// Windows (1 MiB); this uses 6 MiB of it.
TEST(Os, ThreadGetsTheStackItAskedFor) {
  // Written by the other thread and read right after the call, so run_on_thread must not return
  // before the function has finished.
  bool ran = false;
  ASSERT_TRUE(os::run_on_thread(8u << 20, [&] {
    volatile unsigned char big[6u << 20];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    ran = big[0] + big[sizeof big - 1] == 3;
  }));
  EXPECT_TRUE(ran);
}

TEST(OsUserProtection, RoundTripsAndRefusesChangedData) {
  if (!os::has_user_protection()) {
    // Without system support the call must fail; returning the data unprotected would look like
    // success.
    EXPECT_FALSE(os::protect_for_user(bytes("secret")));
    GTEST_SKIP() << "no per-user data protection on this system";
  }
  const auto secret = bytes("a 32-byte key, or any secret....");
  auto sealed = os::protect_for_user(secret);
  ASSERT_TRUE(sealed) << sealed.error();
  // std::search returns the end when the secret does not occur in the sealed bytes.
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), secret.begin(), secret.end()), sealed->end())
      << "the secret shows in the protected form";
  auto opened = os::unprotect_for_user(*sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, secret);

  auto changed = *sealed;
  // Flipping a single bit in the middle must be enough for the data to be refused.
  changed[changed.size() / 2] ^= 0x40;
  EXPECT_FALSE(os::unprotect_for_user(changed));
  EXPECT_FALSE(os::unprotect_for_user(bytes("not protected at all")));
}

}  // namespace
}  // namespace tavrilon
