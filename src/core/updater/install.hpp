#pragma once
// The installer hand-off: where a verified download is written and how the
// platform starts it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/updater/pending_update.hpp"

namespace tavrilon::updater {

struct HandOff {
  std::string program;
  std::vector<std::string> argv;  // argv[0] is the program
};

// Writes the installer into a fresh folder under `temp_dir` and says how to
// start it.
Result<HandOff> prepare_install(const PendingUpdate& update, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& temp_dir);

}  // namespace tavrilon::updater
