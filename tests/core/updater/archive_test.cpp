#include "core/updater/archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/os/os.hpp"
#include "fakes.hpp"

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterInstaller, ZipArchives) {
  const fs::path root = fresh_temp_folder("tavrilon-unzip-");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* result;  // the chosen file, or the start of the failure
  };
  const std::vector<Case> cases = {
      {"readme and setup", {{"readme.txt", "read me"}, {"setup.exe", "MZ..."}}, "setup.exe"},
      {"a package in a folder beside one at the top", {{"docs/", ""}, {"docs/x.txt", "x"}, {"app.msi", "pkg"}}, "app.msi"},
      {"only Setup.EXE", {{"Setup.EXE", "MZ"}}, "binary for the current target not found in the archive"},
      {"an entry named ../x", {{"../x", "evil"}, {"setup.exe", "MZ"}}, "the archive entry `../x` leads outside"},
      {"an absolute entry", {{"/tmp/x", "evil"}}, "the archive entry `/tmp/x` leads outside"},
      {"a link out of the folder", {{"up", "->../../etc"}, {"setup.exe", "MZ"}}, "the archive link `up` points outside"},
      {"an absolute link", {{"abs", "->/etc/passwd"}}, "the archive link `abs` points outside"},
      {"a link inside", {{"sub/", ""}, {"sub/a.txt", "a"}, {"here", "->sub/a.txt"}, {"s.exe", "MZ"}}, "s.exe"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / std::to_string(n++);
    fs::create_directory(dir);
    auto extracted = extract_zip(zip_of(c.entries), dir);
    Result<fs::path> chosen = extracted ? find_windows_installer(dir) : Result<fs::path>(Error{extracted.error()});
    if (chosen) {
      EXPECT_EQ(chosen->filename(), c.result);
    } else {
      EXPECT_TRUE(chosen.error().starts_with(c.result)) << chosen.error();
    }
  }
  EXPECT_TRUE(fs::exists(root / "0" / "readme.txt"));
  // The link itself is checked on POSIX only: the Windows build's C++
  // library does not see links, and Wine keeps a relative target's
  // backslashes, so the link it makes does not resolve there.
  if (!os::platform().windows_installers) {
    EXPECT_TRUE(fs::is_symlink(root / "7" / "here"));
  }
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(extract_zip(std::vector<std::uint8_t>{'P', 'K', 3, 4, 0, 0}, root / "0").ok());
  fs::remove_all(root);
}

// "C:x" names a file relative to drive C's current folder on Windows, so it
// leads outside there; elsewhere it is an ordinary name.
TEST(UpdaterInstaller, ZipEntryWithADriveLeadsOutsideOnWindows) {
  const fs::path root = fresh_temp_folder("tavrilon-unzip-");
  auto extracted = extract_zip(zip_of({{"C:setup.exe", "MZ"}}), root);
  if (os::platform().backslash_separates) {
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), "the archive entry `C:setup.exe` leads outside the extraction folder");
  } else {
    EXPECT_TRUE(extracted) << extracted.error();
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavrilon::updater
