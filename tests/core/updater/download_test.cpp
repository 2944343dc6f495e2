/*
 * Runs check_signed_version over a table of signature comments and offered versions and checks
 * both outcomes: the installer is accepted, or it is refused with an error that starts as given.
 * The rows go from comments that name the offered version, through mismatches, to comments from
 * which no version is read.
 */
#include "core/updater/download.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace tavrilon::updater {
namespace {

TEST(UpdaterDownload, TheSignedVersionMustBeTheOfferedOne) {
  struct Case {
    const char* comment;
    const char* offered;
    const char* error;  // empty: installable
  };
  // The product name matches in any letter case, a v before the number is skipped, and a tab
  // separates as well as a space. Build metadata counts: signed 0.1.7 does not satisfy an offered
  // 0.1.7+2. Without a version in the comment the offered number decides, so 0.1.6 passes while
  // 0.1.6+1 and 0.1.7 do not.
  const Case cases[] = {
      {"tavrilon 0.1.7 linux-x86_64 tavrilon-0.1.7-linux-x86_64.run", "0.1.7", ""},
      {"Tavrilon v0.1.7 linux-x86_64 x.run", "0.1.7", ""},
      {"tavrilon\t0.1.7", "0.1.7", ""},
      {"tavrilon 1.0.0-rc.1+build.5 linux-x86_64 x.run", "1.0.0-rc.1+build.5", ""},
      // Rollback: an old installer, validly signed, offered as a newer release.
      {"tavrilon 0.1.6 linux-x86_64 tavrilon-0.1.6-linux-x86_64.run", "0.1.7",
       "The installer is signed as release 0.1.6, but the feed offered it as release 0.1.7"},
      {"tavrilon 0.1.7 linux-x86_64 x.run", "0.1.7+2",
       "The installer is signed as release 0.1.7, but the feed offered it as release 0.1.7+2"},
      {"tavrilon 0.1.8 linux-x86_64 x.run", "0.1.7",
       "The installer is signed as release 0.1.8, but the feed offered it as release 0.1.7"},
      // No version in the release tool's form: only up to the last release
      // that was signed that way.
      {"timestamp:1765000000\tfile:tavrilon-0.1.5.run\thashed", "0.1.5", ""},
      {"release 0.1.7", "0.1.6", ""},
      {"", "0.1.6", ""},
      {"release 0.1.7", "0.1.7",
       "The installer's signature names no release version, which only releases up to 0.1.6 may leave "
       "out; the feed offered it as release 0.1.7"},
      {"othertool 0.1.7 linux-x86_64 x.run", "0.1.7", "The installer's signature names no release version"},
      {"tavrilon", "0.1.7", "The installer's signature names no release version"},
      {"tavrilon latest linux-x86_64 x.run", "0.1.6+1", "The installer's signature names no release version"},
  };
  for (const auto& c : cases) {
    auto s = check_signed_version(c.comment, "Tavrilon", c.offered);
    if (*c.error) {
      ASSERT_FALSE(s.ok()) << c.comment << " / " << c.offered;
      // Only the start is compared, so the rows with the short message leave open what follows it.
      EXPECT_TRUE(s.error().starts_with(c.error)) << c.comment << ": " << s.error();
    } else {
      EXPECT_TRUE(s.ok()) << c.comment << " / " << c.offered << ": " << s.error();
    }
  }
}

}  // namespace
}  // namespace tavrilon::updater
