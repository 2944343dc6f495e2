/*
 * Checks which names count as installer folders, then runs the clean-up on a real temporary
 * directory with stale, running, foreign and look-alike entries. A forked shell keeps one
 * installer in use during the first clean-up and is killed before the second. The last part
 * discards only folders that were not in a list taken earlier. What one part leaves on disk is the
 * start of the next, so their order matters.
 */
#include "core/updater/leftovers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

TEST(UpdaterLeftovers, FolderNames) {
  // A name needs the product in its exact case, a version that is not empty, and exactly six
  // letters or digits at the end. The version may hold dashes itself, as 1.0.0-rc.1+b does.
  const std::pair<const char*, bool> cases[] = {
      {"Tavrilon-0.1.7-updater-Ab3dE9", true},   {"Tavrilon-1.0.0-rc.1+b-updater-000000", true},
      {"Tavrilon-0.1.7-updater-Ab3dE", false},   {"Tavrilon-0.1.7-updater-Ab3dE9x", false},
      {"Tavrilon-0.1.7-updater-Ab3-E9", false},  {"Tavrilon--updater-Ab3dE9", false},
      {"Other-0.1.7-updater-Ab3dE9", false},     {"tavrilon-0.1.7-updater-Ab3dE9", false},
      {"Tavrilon-0.1.7-installer.run", false},   {"Tavrilon-updater-Ab3dE9", false},
  };
  for (const auto& [name, yes] : cases) EXPECT_EQ(is_installer_folder_name(name, "Tavrilon"), yes) << name;
}

TEST(UpdaterLeftovers, StaleFoldersGoThoseInUseAndOthersStay) {
  char tmpl[] = "/tmp/tavrilon-leftovers-XXXXXX";
  const fs::path tmp = mkdtemp(tmpl);
  const auto folder = [&](const std::string& name) {
    fs::create_directory(tmp / name);
    std::ofstream(tmp / name / "Tavrilon-0.1.7-installer.run") << "#!/bin/sh\nsleep 30\n";
    return tmp / name;
  };
  const fs::path stale = folder("Tavrilon-0.1.7-updater-Ab3dE9");
  const fs::path partial = folder("Tavrilon-0.1.8-updater-000000");
  std::ofstream(partial / "Tavrilon-0.1.8-installer.run", std::ios::trunc) << "#!/bin/sh\n# cut sh";
  const fs::path running = folder("Tavrilon-0.1.7-updater-run123");
  const fs::path other = folder("Other-0.1.7-updater-Ab3dE9");
  fs::create_directory(tmp / "elsewhere");
  std::ofstream(tmp / "elsewhere" / "keep") << "x";
  // link12 and file12 are six characters each, so both names fit the pattern and only the kind of
  // entry keeps them. Following the link would delete the file in elsewhere.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "Tavrilon-0.1.7-updater-link12");
  std::ofstream(tmp / "Tavrilon-0.1.7-updater-file12") << "a file, not a folder";

  // An installer still at work: a shell running the script in its folder.
  const pid_t pid = fork();
  if (pid == 0) {
    // execl returns only if it fails; _exit then ends the child at once, so it does not go on
    // running the test as a second process.
    const std::string script = (running / "Tavrilon-0.1.7-installer.run").string();
    execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Gives the child time to become the shell and open the script; before that nothing ties it to
  // the folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // The two are stale and partial; a cut-off script does not protect its folder.
  EXPECT_EQ(remove_stale_installers(tmp, "Tavrilon"), 2u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(running / "Tavrilon-0.1.7-installer.run"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(tmp / "Tavrilon-0.1.7-updater-link12"));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "keep"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "Tavrilon-0.1.7-updater-file12"));

  // Once the installer has ended, its folder goes at the next clean-up.
  kill(pid, SIGKILL);
  // kill returns before the process is gone, so wait for its end; otherwise the folder could still
  // count as in use.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(remove_stale_installers(tmp, "Tavrilon"), 1u);
  EXPECT_FALSE(fs::exists(running));
  EXPECT_EQ(remove_stale_installers(tmp / "missing", "Tavrilon"), 0u);

  // After a failed step only the folders it made go.
  const auto before = installer_folders(tmp, "Tavrilon");
  // The link and the file with fitting names are still there, so this also shows that neither is
  // listed.
  ASSERT_EQ(before.size(), 0u);
  const fs::path earlier = folder("Tavrilon-0.1.6-updater-earlie");
  const auto with_earlier = installer_folders(tmp, "Tavrilon");
  const fs::path made = folder("Tavrilon-0.1.7-updater-failed");
  // earlier is in the list and stays; made came after the list was taken and goes.
  discard_new_installer_folders(tmp, "Tavrilon", with_earlier);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(other));
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tavrilon::updater
