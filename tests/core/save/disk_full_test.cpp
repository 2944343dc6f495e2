// A save onto a disk that fills up: on a small tmpfs mounted for the test
// (POSIX builds, run as root; skipped where mounting is not allowed).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "core/save/download.hpp"
#include "fakes.hpp"

namespace tavrilon::save {
namespace {

namespace fs = std::filesystem;

TEST(SaveDownload, AFullDiskIsSaidInChineseAndLeavesNothing) {
  struct SmallDisk {
    fs::path folder = fresh_temp_folder("tavrilon-save-full");
    bool mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0;
    ~SmallDisk() {
      if (mounted) ::umount(folder.c_str());
      fs::remove_all(folder);
    }
  } disk;
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path& folder = disk.folder;
  const std::string body(1024 * 1024, 'v');
  {
    LoopbackServer server({{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n",
                            body}});
    updater::CurlHttpClient http;
    SaveRequest request;
    request.url = server.url("/v");
    request.folder = folder;
    request.name = [](unsigned) { return std::string("work.mp4"); };
    request.replace = true;
    auto saved = save_download(http, request, {});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kDiskFullText);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

}  // namespace
}  // namespace tavrilon::save
