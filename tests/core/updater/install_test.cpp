/*
 * Gives prepare_install the bytes of an installer, a temporary directory and the traits of a
 * target system, then checks the program to start, its arguments and the file written. As the
 * traits are a parameter, the Windows hand-off can be checked on another system. Both tests use
 * the same pending update and the same check of the folder layout, each in a temporary directory
 * of its own.
 */
#include "core/updater/install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "fakes.hpp"

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

PendingUpdate release_017() {
  PendingUpdate u;
  u.product_name = "Tavrilon";
  u.version = "0.1.7";
  // The space in the second argument makes quoting visible: the Linux hand-off keeps it as a list
  // entry of its own, while the Windows ones must quote it inside a single string.
  u.process_args = {"--profile", "a b"};
  return u;
}

// The folder a hand-off wrote its installer into: fresh, named after the
// release, under the temporary directory it was given.
void expect_fresh_folder(const fs::path& file, const fs::path& tmp) {
  const std::string folder = os::path_to_utf8(file.parent_path().filename());
  EXPECT_EQ(file.parent_path().parent_path(), tmp);
  // Checked first, since folder.end() - 6 below needs at least six characters. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(folder.size(), std::string("Tavrilon-0.1.7-updater-").size() + 6);
  EXPECT_TRUE(folder.starts_with("Tavrilon-0.1.7-updater-"));
  EXPECT_TRUE(std::all_of(folder.end() - 6, folder.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
}

TEST(UpdaterInstaller, LinuxInstallerLandsInAFreshFolder) {
  const fs::path tmp = fresh_temp_folder("tavrilon-tmp-");
  const PendingUpdate u = release_017();
  auto h = prepare_install(u, bytes("#!/bin/sh\n"), tmp, os::kPosixTraits);
  ASSERT_TRUE(h.ok()) << h.error();
  const fs::path file = os::path_from_utf8(h->program);
  expect_fresh_folder(file, tmp);
  EXPECT_EQ(file.filename(), "Tavrilon-0.1.7-installer.run");
  if (!os::platform().windows_installers) {
    // Exactly read, write and execute for the owner: the installer must be startable, and nobody
    // else gets access.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_EQ(h->argv, (std::vector<std::string>{h->program, "/P", "/R", "/UPDATE", "/ARGS", "--profile", "a b"}));
  EXPECT_EQ(prepare_install(u, bytes("xy"), tmp, os::kPosixTraits).error(), "invalid updater binary format");
  // MZ is a known format, so it gets a message of its own and not the one for unknown bytes above.
  EXPECT_EQ(prepare_install(u, bytes("MZ"), tmp, os::kPosixTraits).error(),
            "this installer is for Windows and cannot be started on this system");
  fs::remove_all(tmp);
}

// What a Windows build hands the shell: the program and its whole command
// line (the rules hold on any system; the Windows build also runs them
// under Wine with its own temporary directory and SYSTEMROOT).
TEST(UpdaterInstaller, WindowsInstallersHandOverWithTheirCommandLines) {
  const fs::path tmp = fresh_temp_folder("tavrilon-tmp-");
  const PendingUpdate u = release_017();

  auto nsis = prepare_install(u, bytes("MZ\x90"), tmp, os::kWindowsTraits);
  ASSERT_TRUE(nsis) << nsis.error();
  const fs::path exe = os::path_from_utf8(nsis->program);
  expect_fresh_folder(exe, tmp);
  EXPECT_EQ(exe.filename(), "Tavrilon-0.1.7-installer.exe");
  // Two entries only: the program, and all its arguments as one string that is already quoted.
  EXPECT_EQ(nsis->argv, (std::vector<std::string>{nsis->program, R"(/P /R /UPDATE /ARGS --profile "a b")"}));

  const std::string cfb = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package";
  auto msi = prepare_install(u, bytes(cfb), tmp, os::kWindowsTraits);
  ASSERT_TRUE(msi) << msi.error();
  const auto root = os::environment("SYSTEMROOT");
  EXPECT_EQ(msi->program, root ? *root + "\\System32\\msiexec.exe" : "msiexec.exe");
  ASSERT_EQ(msi->argv.size(), 2u);
  const std::string line = msi->argv[1];
  ASSERT_TRUE(line.starts_with("/i ")) << line;
  // The path stands between "/i " and " /passive". substr takes a length, so the three leading
  // characters are subtracted from the position found.
  const fs::path package = os::path_from_utf8(line.substr(3, line.find(" /passive") - 3));
  expect_fresh_folder(package, tmp);
  EXPECT_EQ(package.filename(), "Tavrilon-0.1.7-installer.msi");
  EXPECT_TRUE(line.ends_with(R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--profile ""a b""")"))
      << line;

  // The program comes out as setup.exe although readme.txt is the first entry, so the archive is
  // searched for an installer.
  auto zipped = prepare_install(u, zip_of({{"readme.txt", "read me"}, {"setup.exe", "MZ"}}), tmp, os::kWindowsTraits);
  ASSERT_TRUE(zipped) << zipped.error();
  EXPECT_EQ(os::path_from_utf8(zipped->program).filename(), "setup.exe");
  EXPECT_EQ(zipped->argv[1], R"(/P /R /UPDATE /ARGS --profile "a b")");

  // Letter case counts in the entry's name: setup.exe was taken above, Setup.EXE is not found.
  EXPECT_EQ(prepare_install(u, zip_of({{"Setup.EXE", "MZ"}}), tmp, os::kWindowsTraits).error(),
            "binary for the current target not found in the archive");
  EXPECT_EQ(prepare_install(u, bytes("#!/bin/sh\n"), tmp, os::kWindowsTraits).error(), "invalid updater binary format");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tavrilon::updater
