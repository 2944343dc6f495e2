#pragma once
// Installer folders left in the temporary directory: by an update whose
// hand-off failed, by a process that ended half-way, or by an installer that
// has done its work. Each holds a copy of the installer, so they go.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilon::updater {

// "{product}-{version}-updater-" and 6 letters and digits.
bool is_installer_folder_name(std::string_view name, const std::string& product);

// The installer folders of `product` directly under `temp_dir` that are
// real folders of this user (never a link, never another user's).
std::vector<std::filesystem::path> installer_folders(const std::filesystem::path& temp_dir,
                                                     const std::string& product);

// At start: removes every one of them that no running process names on its
// command line (an installer still at work); returns how many went.
std::size_t remove_stale_installers(const std::filesystem::path& temp_dir, const std::string& product);

// After a failed install step: removes those that were not there `before`.
void discard_new_installer_folders(const std::filesystem::path& temp_dir, const std::string& product,
                                   const std::vector<std::filesystem::path>& before);

}  // namespace tavrilon::updater
