/*
 * Checks that update settings are refused for a plain http endpoint or an unknown Windows mode,
 * and that the install type is read from a marker string.
 */
#include "core/updater/settings.hpp"

#include <gtest/gtest.h>

#include "core/os/os.hpp"

namespace tavrilon::updater {
namespace {

TEST(UpdaterSettings, EndpointsMustBeHttps) {
  UpdateSettings s;
  // One http entry is enough to fail the list, even behind a good one.
  s.endpoints = {"https://feed.example/latest.json", "http://feed.example/latest.json"};
  EXPECT_EQ(check_settings(s).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // The scheme is compared without regard to case.
  s.endpoints = {"HTTPS://feed.example/latest.json"};
  EXPECT_TRUE(check_settings(s).ok());
  // The endpoint is still valid here, so the failure comes from the mode "silent".
  s.windows = WindowsUpdateSettings{"silent", {}};
  EXPECT_FALSE(check_settings(s).ok());
}

TEST(UpdaterSettings, InstallTypeComesFromTheMarker) {
  EXPECT_EQ(install_type_from_marker("TAVRILON_UPDATER_BUNDLE_NSS"), "nsis");
  EXPECT_EQ(install_type_from_marker("TAVRILON_UPDATER_BUNDLE_APP"), "appimage");
  EXPECT_EQ(install_type_from_marker("TAVRILON_UPDATER_BUNDLE_XYZ"), "unknown");
  EXPECT_EQ(install_type_from_marker("SHORT_DEB"), "unknown");
  EXPECT_EQ(build_facts().os, os::platform().target);  // "linux", or "windows" when built for it
}

}  // namespace
}  // namespace tavrilon::updater
