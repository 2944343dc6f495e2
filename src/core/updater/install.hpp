#pragma once
// The installer hand-off: where a verified download is written and how the
// platform starts it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/os/os.hpp"
#include "core/updater/pending_update.hpp"

namespace tavrilon::updater {

// POSIX: `argv` is the argument vector (argv[0] is the program). Windows:
// argv[0] is the program and argv[1] the installer's whole command line,
// which the shell is given as it stands (it is escaped per installer kind).
struct HandOff {
  std::string program;
  std::vector<std::string> argv;
};

// Writes the installer into a fresh folder under `temp_dir` and says how to
// start it. `platform` decides which installer kinds are started: those of
// the system the core was built for, unless a test asks for another.
Result<HandOff> prepare_install(const PendingUpdate& update, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& temp_dir,
                                const os::PlatformTraits& platform = os::platform());

}  // namespace tavrilon::updater
