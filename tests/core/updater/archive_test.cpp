#include "core/updater/archive.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Archives written by Python's zipfile module: entries are (name, content),
// a content starting with "->" makes a symbolic link to the rest.
std::vector<std::uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  char tmpl[] = "/tmp/tavrilon-zip-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::string script =
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (const auto& [name, content] : entries) {
    if (content.starts_with("->")) {
      script += "i=zipfile.ZipInfo(" + json(name).dump() + ");i.create_system=3;i.external_attr=0o120777<<16\n";
      script += "z.writestr(i," + json(content.substr(2)).dump() + ")\n";
    } else {
      script += "z.writestr(" + json(name).dump() + "," + json(content).dump() + ")\n";
    }
  }
  script += "z.close()\n";
  std::ofstream(dir / "make.py") << script;
  const std::string cmd = "python3 " + (dir / "make.py").string() + " " + (dir / "a.zip").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir / "a.zip", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  return bytes;
}

TEST(UpdaterInstaller, ZipArchives) {
  char tmpl[] = "/tmp/tavrilon-unzip-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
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
  EXPECT_TRUE(fs::is_symlink(root / "7" / "here"));
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(extract_zip(std::vector<std::uint8_t>{'P', 'K', 3, 4, 0, 0}, root / "0").ok());
  fs::remove_all(root);
}

}  // namespace
}  // namespace tavrilon::updater
