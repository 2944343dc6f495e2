/*
 * Compares installer recognition by first bytes, argument escaping and command line building with
 * literal results. The escaping rules are checked one argument at a time first, then inside whole
 * command lines for NSIS, MSI and Linux installers.
 */
#include "core/updater/installer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrilon::updater {
namespace {

TEST(UpdaterInstaller, KindsByFirstBytes) {
  auto kind = [](std::string s) { return installer_kind(std::vector<std::uint8_t>(s.begin(), s.end())); };
  EXPECT_EQ(kind(std::string("PK\x03\x04rest", 8)), InstallerKind::Zip);
  EXPECT_EQ(kind(std::string("PK\x05\x06", 4)), InstallerKind::Zip);
  EXPECT_EQ(kind(std::string("PK\x07\x08", 4)), InstallerKind::Zip);
  // The zip signature may also follow a leading PK00, here at offset 4.
  EXPECT_EQ(kind(std::string("PK00PK\x03\x04", 8)), InstallerKind::Zip);
  EXPECT_EQ(kind("MZ"), InstallerKind::Nsis);
  EXPECT_EQ(kind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), InstallerKind::Msi);
  // Seven of the eight signature bytes are not enough.
  EXPECT_EQ(kind("\xD0\xCF\x11\xE0\xA1\xB1\x1A"), InstallerKind::Unknown);
  EXPECT_EQ(kind("#!/bin/sh"), InstallerKind::LinuxRun);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape.
  EXPECT_EQ(kind("\x7F" "ELF\x02"), InstallerKind::LinuxRun);
  EXPECT_EQ(kind("M"), InstallerKind::Unknown);
  EXPECT_EQ(kind(""), InstallerKind::Unknown);
  EXPECT_EQ(kind("PK\x03"), InstallerKind::Unknown);
}

TEST(UpdaterInstaller, EscapingAndCommandLines) {
  const std::pair<const char*, const char*> nsis[] = {
      {"--profile", "--profile"}, {"a b", "\"a b\""}, {"", "\"\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"}, {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""}, {"/x", "\"/x\""},
      {"tab\there", "\"tab\there\""}, {"plain\\", "plain\\"}};
  for (const auto& [in, out] : nsis) EXPECT_EQ(escape_nsis_arg(in), out) << in;
  // The result ends up inside LAUNCHAPPARGS="...", so an added quote is written twice and a quote
  // of the argument becomes four. With a leading dash only the value is quoted: -x=1 2 gives
  // -x=""1 2"", while x=1 2 is quoted whole.
  const std::pair<const char*, const char*> msi[] = {
      {"--profile", "--profile"}, {"a b", "\"\"a b\"\""}, {"", "\"\"\"\""}, {"-x=1 2", "-x=\"\"1 2\"\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""}, {"x=1 2", "\"\"x=1 2\"\""}};
  for (const auto& [in, out] : msi) EXPECT_EQ(escape_msi_arg(in), out) << in;

  const std::vector<std::string> args = {"--profile", "a b"};
  EXPECT_EQ(nsis_command_line(InstallMode::Passive, args, {}), "/P /R /UPDATE /ARGS --profile \"a b\"");
  EXPECT_EQ(nsis_command_line(InstallMode::Quiet, {}, {"/D=x"}), "/S /R /UPDATE /ARGS /D=x");
  EXPECT_EQ(nsis_command_line(InstallMode::BasicUi, {}, {}), "/UPDATE /ARGS");
  EXPECT_EQ(msi_command_line(InstallMode::Passive, "C:\\T\\Tavrilon-0.1.7-installer.msi", args, {}),
            "/i C:\\T\\Tavrilon-0.1.7-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--profile \"\"a b\"\"\"");
  EXPECT_EQ(msi_command_line(InstallMode::BasicUi, "p.msi", {}, {"X=1"}),
            "/i p.msi /qb+ /promptrestart X=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msiexec_program("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  // The extra argument goes before /UPDATE here, but after /ARGS in the NSIS line.
  EXPECT_EQ(linux_installer_args(InstallMode::Passive, args, {"--x"}),
            (std::vector<std::string>{"/P", "/R", "--x", "/UPDATE", "/ARGS", "--profile", "a b"}));
}

}  // namespace
}  // namespace tavrilon::updater
