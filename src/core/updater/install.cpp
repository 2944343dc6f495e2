#include "core/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/updater/archive.hpp"
#include "core/updater/installer.hpp"

namespace tavrilon::updater {
namespace {

Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Error{path.string() + ": " + std::strerror(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      close(fd);
      return Error{path.string() + ": " + why};
    }
    done += static_cast<std::size_t>(n);
  }
  if (fchmod(fd, mode) != 0 || close(fd) != 0) return Error{path.string() + ": " + std::strerror(errno)};
  return {};
}

Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& temp_dir, const PendingUpdate& u) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto dir = temp_dir / temp_folder_name(u.product_name, u.version, random_suffix());
    if (mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return Error{dir.string() + ": " + std::strerror(errno)};
  }
  return Error{"could not create a temporary folder"};
}

}  // namespace

Result<HandOff> prepare_install(const PendingUpdate& u, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& temp_dir) {
  switch (installer_kind(bytes)) {
    case InstallerKind::LinuxRun: {
      auto dir = make_temp_folder(temp_dir, u);
      if (!dir) return Error{dir.error()};
      const auto file = *dir / (u.product_name + "-" + u.version + "-installer.run");
      if (auto s = write_file(file, bytes, 0700); !s) return Error{s.error()};
      HandOff h{file.string(), {file.string()}};
      for (auto& a : linux_installer_args(u.mode, u.process_args, u.installer_args)) h.argv.push_back(a);
      return h;
    }
    case InstallerKind::Zip: {
      auto dir = make_temp_folder(temp_dir, u);
      if (!dir) return Error{dir.error()};
      if (auto s = extract_zip(bytes, *dir); !s) return Error{s.error()};
      auto found = find_windows_installer(*dir);
      if (!found) return Error{found.error()};
      return Error{"this installer is for Windows and cannot be started on this system"};
    }
    case InstallerKind::Nsis:
    case InstallerKind::Msi:
      return Error{"this installer is for Windows and cannot be started on this system"};
    case InstallerKind::Unknown: break;
  }
  return Error{"invalid updater binary format"};
}

}  // namespace tavrilon::updater
