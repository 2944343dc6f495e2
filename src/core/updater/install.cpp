/*
 * Turns verified installer bytes into a file on disk and the command that starts it.
 * prepare_install() picks the Windows or the POSIX path, and each sorts the bytes by
 * installer_kind(). A bare installer is written as one file, a zip is unpacked and searched for
 * one, both in a newly made folder below the temporary directory. The resulting path then goes
 * into a HandOff; nothing is started here, and the folder is left in place even when a later step
 * fails.
 */
#include "core/updater/install.hpp"

#include "core/updater/archive.hpp"
#include "core/updater/installer.hpp"

namespace tavrilon::updater {
namespace {

namespace fs = std::filesystem;

// Draws a new random suffix for each attempt. An error from make_private_folder() ends the search
// at once, while a false result only leads to the next name, so the caller gets a folder only when
// that call reported true.
Result<fs::path> make_temp_folder(const fs::path& temp_dir, const PendingUpdate& u) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto dir = temp_dir / os::path_from_utf8(temp_folder_name(u.product_name, u.version, random_suffix()));
    auto made = os::make_private_folder(dir);
    if (!made) return Error{made.error()};
    if (*made) return dir;
  }
  return Error{"could not create a temporary folder"};
}

// The installer file in a fresh folder: "{product}-{version}-installer" and
// the kind's extension.
Result<fs::path> write_installer(const fs::path& temp_dir, const PendingUpdate& u,
                                 std::span<const std::uint8_t> bytes, const std::string& extension,
                                 os::Access access) {
  // The folder comes first and is new for this call, so the fixed file name inside it cannot meet
  // a file from an earlier download.
  auto dir = make_temp_folder(temp_dir, u);
  if (!dir) return Error{dir.error()};
  const fs::path file = *dir / os::path_from_utf8(u.product_name + "-" + u.version + "-installer" + extension);
  if (auto s = os::write_new_file(file, bytes, access); !s) return Error{s.error()};
  return file;
}

// The archive's .exe or .msi, unpacked into a fresh folder of its own.
Result<fs::path> unpack_windows_installer(const PendingUpdate& u, std::span<const std::uint8_t> bytes,
                                          const fs::path& temp_dir) {
  auto dir = make_temp_folder(temp_dir, u);
  if (!dir) return Error{dir.error()};
  if (auto s = extract_zip(bytes, *dir); !s) return Error{s.error()};
  return find_windows_installer(*dir);
}

// An MSI package is no program: msiexec is started and the package path becomes part of its
// command line. An NSIS installer is itself the program. Either way argv[1] is one finished
// string, already escaped, and must not be escaped again.
HandOff windows_hand_off(const PendingUpdate& u, const fs::path& installer, bool msi) {
  const std::string path = os::path_to_utf8(installer);
  if (msi) {
    const std::string program = msiexec_program(os::environment("SYSTEMROOT"));
    return {program, {program, msi_command_line(u.mode, path, u.process_args, u.installer_args)}};
  }
  return {path, {path, nsis_command_line(u.mode, u.process_args, u.installer_args)}};
}

Result<HandOff> prepare_windows(const PendingUpdate& u, std::span<const std::uint8_t> bytes,
                                const fs::path& temp_dir) {
  switch (installer_kind(bytes)) {
    case InstallerKind::Zip: {
      auto found = unpack_windows_installer(u, bytes, temp_dir);
      if (!found) return Error{found.error()};
      // The bytes tested above are the archive's, so the kind of the unpacked file is read from
      // its extension.
      return windows_hand_off(u, *found, found->extension() == ".msi");
    }
    case InstallerKind::Nsis:
    case InstallerKind::Msi: {
      // Both kinds share this branch; the flag chooses the extension as well as the way of
      // starting, so the two cannot disagree.
      const bool msi = installer_kind(bytes) == InstallerKind::Msi;
      auto file = write_installer(temp_dir, u, bytes, msi ? ".msi" : ".exe", os::Access::Private);
      if (!file) return Error{file.error()};
      return windows_hand_off(u, *file, msi);
    }
    // A Linux installer gets the same error here as unknown bytes.
    case InstallerKind::LinuxRun:
    case InstallerKind::Unknown: break;
  }
  return Error{"invalid updater binary format"};
}

// Only a Linux installer leads to a hand-off. The Windows kinds are recognised just to give a
// clearer error than the one for unknown bytes.
Result<HandOff> prepare_posix(const PendingUpdate& u, std::span<const std::uint8_t> bytes, const fs::path& temp_dir) {
  constexpr const char* kWindowsOnly = "this installer is for Windows and cannot be started on this system";
  switch (installer_kind(bytes)) {
    case InstallerKind::LinuxRun: {
      // The file is started directly as a program, so it needs executable access, unlike the
      // Windows installers.
      auto file = write_installer(temp_dir, u, bytes, ".run", os::Access::Executable);
      if (!file) return Error{file.error()};
      const std::string path = os::path_to_utf8(*file);
      HandOff h{path, {path}};
      // One vector element per argument, so an argument with blanks stays whole without quoting.
      for (auto& a : linux_installer_args(u.mode, u.process_args, u.installer_args)) h.argv.push_back(a);
      return h;
    }
    case InstallerKind::Zip: {
      // Unpacked anyway, so a broken archive reports what is wrong with it.
      auto found = unpack_windows_installer(u, bytes, temp_dir);
      if (!found) return Error{found.error()};
      return Error{kWindowsOnly};
    }
    case InstallerKind::Nsis:
    case InstallerKind::Msi: return Error{kWindowsOnly};
    case InstallerKind::Unknown: break;
  }
  return Error{"invalid updater binary format"};
}

}  // namespace

Result<HandOff> prepare_install(const PendingUpdate& u, std::span<const std::uint8_t> bytes, const fs::path& temp_dir,
                                const os::PlatformTraits& platform) {
  return platform.windows_installers ? prepare_windows(u, bytes, temp_dir) : prepare_posix(u, bytes, temp_dir);
}

}  // namespace tavrilon::updater
