#include "core/updater/install.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterInstaller, LinuxInstallerLandsInAFreshFolder) {
  char tmpl[] = "/tmp/tavrilon-tmp-XXXXXX";
  const fs::path tmp = mkdtemp(tmpl);
  PendingUpdate u;
  u.product_name = "Tavrilon";
  u.version = "0.1.7";
  u.process_args = {"--profile", "a b"};
  const std::string script = "#!/bin/sh\n";
  auto h = prepare_install(u, std::vector<std::uint8_t>(script.begin(), script.end()), tmp);
  ASSERT_TRUE(h.ok()) << h.error();
  const fs::path file = h->program;
  const std::string folder = file.parent_path().filename().string();
  EXPECT_EQ(file.parent_path().parent_path(), tmp);
  ASSERT_EQ(folder.size(), std::string("Tavrilon-0.1.7-updater-").size() + 6);
  EXPECT_TRUE(folder.starts_with("Tavrilon-0.1.7-updater-"));
  EXPECT_TRUE(std::all_of(folder.end() - 6, folder.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(file.filename(), "Tavrilon-0.1.7-installer.run");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(h->argv, (std::vector<std::string>{file.string(), "/P", "/R", "/UPDATE", "/ARGS", "--profile", "a b"}));
  EXPECT_EQ(prepare_install(u, std::vector<std::uint8_t>{'x', 'y'}, tmp).error(), "invalid updater binary format");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tavrilon::updater
