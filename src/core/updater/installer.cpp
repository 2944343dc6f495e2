/*
 * Recognises an installer by its leading bytes and builds the arguments that start it. The install
 * mode is first translated into switches, then joined with the caller's extra installer arguments
 * and the arguments for the program that is started again. The Windows builders produce a single
 * string and therefore escape the program's arguments, each by its installer's own rules; the
 * Linux builder keeps a vector. The folder name helpers supply the names under which installers
 * are stored.
 */
#include "core/updater/installer.hpp"

#include <sodium.h>

namespace tavrilon::updater {

// `at` has no bounds check, so each test compares the size first. Input shorter than 2 bytes is
// Unknown.
InstallerKind installer_kind(std::span<const std::uint8_t> b) {
  const auto at = [&](std::size_t i) { return b[i]; };
  if (b.size() >= 4 && at(0) == 'P' && at(1) == 'K' &&
      ((at(2) == 3 && at(3) == 4) || (at(2) == 5 && at(3) == 6) || (at(2) == 7 && at(3) == 8)))
    return InstallerKind::Zip;
  // A zip may begin with the marker "PK00" before its first local file header, which is why the
  // usual signature is looked for at offset 4.
  if (b.size() >= 8 && at(0) == 'P' && at(1) == 'K' && at(2) == '0' && at(3) == '0' && at(4) == 'P' &&
      at(5) == 'K' && at(6) == 3 && at(7) == 4)
    return InstallerKind::Zip;
  if (b.size() < 2) return InstallerKind::Unknown;
  // "MZ" opens any Windows executable, so every .exe counts as Nsis.
  if (at(0) == 'M' && at(1) == 'Z') return InstallerKind::Nsis;
  static constexpr std::uint8_t kCfb[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (b.size() >= 8 && std::equal(std::begin(kCfb), std::end(kCfb), b.begin())) return InstallerKind::Msi;
  if (at(0) == '#' && at(1) == '!') return InstallerKind::LinuxRun;
  if (b.size() >= 4 && at(0) == 0x7F && at(1) == 'E' && at(2) == 'L' && at(3) == 'F')
    return InstallerKind::LinuxRun;
  return InstallerKind::Unknown;
}

std::vector<std::string> nsis_mode_args(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi: return {};
    case InstallMode::Quiet: return {"/S", "/R"};
    case InstallMode::Passive: return {"/P", "/R"};
  }
  // Reached only for a value outside the enumeration.
  return {};
}

std::string msiexec_mode_arg(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi: return "/qb+";
    case InstallMode::Quiet: return "/quiet";
    case InstallMode::Passive: return "/passive";
  }
  return "/passive";
}

// Backslashes are held back until the next character shows what they mean. Before a quote, n of
// them become 2n + 1, the last one escaping the quote; before anything else they stay as they are.
std::string escape_nsis_arg(const std::string& arg) {
  std::string out;
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string::npos;
  out.append(quote ? backslashes * 2 : backslashes, '\\');
  return quote ? "\"" + out + "\"" : out;
}

// The result is placed inside the quoted LAUNCHAPPARGS value, where a doubled quote stands for
// one. That is why an empty argument becomes four quotes and a quote within the text becomes four
// as well.
std::string escape_msi_arg(const std::string& arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string::npos) return arg;
  std::string q;
  for (char c : arg) q += c == '"' ? std::string("\"\"\"\"") : std::string(1, c);
  const auto eq = q.find('=');
  // For an option with a value only the value is quoted: --name=my file becomes --name=""my
  // file"".
  if (!q.empty() && q[0] == '-' && eq != std::string::npos)
    return q.substr(0, eq) + "=\"\"" + q.substr(eq + 1) + "\"\"";
  return "\"\"" + q + "\"\"";
}

namespace {
void add(std::string& line, const std::string& item) {
  if (!line.empty()) line += ' ';
  line += item;
}
}  // namespace

// The items are joined by single blanks. `args` are escaped here, but `installer_args` are added
// as they stand and must already be in command-line form.
std::string nsis_command_line(InstallMode mode, const std::vector<std::string>& args,
                              const std::vector<std::string>& installer_args) {
  std::string line;
  for (const auto& a : nsis_mode_args(mode)) add(line, a);
  add(line, "/UPDATE");
  add(line, "/ARGS");
  for (const auto& a : args) add(line, escape_nsis_arg(a));
  for (const auto& a : installer_args) add(line, a);
  return line;
}

std::string msi_command_line(InstallMode mode, const std::string& package_path,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& installer_args) {
  std::string line;
  add(line, "/i");
  add(line, package_path);
  add(line, msiexec_mode_arg(mode));
  add(line, "/promptrestart");
  for (const auto& a : installer_args) add(line, a);
  add(line, "AUTOLAUNCHAPP=True");
  // The program's arguments are joined first and then quoted as one property: a and b c give
  // LAUNCHAPPARGS="a ""b c""".
  std::string launch;
  for (const auto& a : args) add(launch, escape_msi_arg(a));
  add(line, "LAUNCHAPPARGS=\"" + launch + "\"");
  return line;
}

std::string msiexec_program(const std::optional<std::string>& system_root) {
  if (!system_root) return "msiexec.exe";
  return *system_root + "\\System32\\msiexec.exe";
}

// Quiet mode with the installer argument /X and the program argument --y gives /S /R /X /UPDATE
// /ARGS --y.
std::vector<std::string> linux_installer_args(InstallMode mode, const std::vector<std::string>& args,
                                              const std::vector<std::string>& installer_args) {
  std::vector<std::string> out = nsis_mode_args(mode);
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.push_back("/UPDATE");
  out.push_back("/ARGS");
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// is_installer_folder_name() recognises leftovers by this pattern, so the two must change
// together.
std::string temp_folder_name(const std::string& product, const std::string& version,
                             const std::string& suffix) {
  return product + "-" + version + "-updater-" + suffix;
}

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (sodium_init() < 0) return "000000";
  std::string s;
  // The size less 1 leaves out the terminating null, and the upper bound is exclusive. The length
  // of 6 is also what is_installer_folder_name() expects.
  for (int i = 0; i < 6; ++i) s += kChars[randombytes_uniform(sizeof kChars - 1)];
  return s;
}

}  // namespace tavrilon::updater
