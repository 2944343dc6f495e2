#pragma once
// What kind of installer a download is, and how it is started. Pure
// functions: the platform does the starting.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tavrilon::updater {

enum class InstallerKind { Zip, Nsis, Msi, LinuxRun, Unknown };
enum class InstallMode { BasicUi, Quiet, Passive };

// By the first bytes; the Linux kind ("#!" or ELF) is tried last.
InstallerKind installer_kind(std::span<const std::uint8_t> bytes);

std::vector<std::string> nsis_mode_args(InstallMode mode);
std::string msiexec_mode_arg(InstallMode mode);

std::string escape_nsis_arg(const std::string& arg);
std::string escape_msi_arg(const std::string& arg);

// `args` are the program's own arguments without the program path.
std::string nsis_command_line(InstallMode mode, const std::vector<std::string>& args,
                              const std::vector<std::string>& installer_args);
std::string msi_command_line(InstallMode mode, const std::string& package_path,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& installer_args);
// SYSTEMROOT's value, or none when missing or not text.
std::string msiexec_program(const std::optional<std::string>& system_root);

// The argument vector for the Linux installer: the same protocol as NSIS,
// one argument per item, so nothing needs escaping. Everything after "/ARGS"
// goes to the restarted program, so the extra installer arguments go before.
std::vector<std::string> linux_installer_args(InstallMode mode, const std::vector<std::string>& args,
                                              const std::vector<std::string>& installer_args);

// "{product}-{version}-updater-" + `suffix`.
std::string temp_folder_name(const std::string& product, const std::string& version,
                             const std::string& suffix);
std::string random_suffix();  // 6 letters and digits

}  // namespace tavrilon::updater
