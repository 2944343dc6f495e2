#pragma once
// The one place where the core meets the operating system. Everything here
// has a POSIX implementation (os_posix.cpp) and a Win32 one (os_win32.cpp);
// the build picks one, so the rest of the core never asks which system it is
// on. Paths and texts are UTF-8 on both; the Win32 side converts at the call.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tavrilon::os {

// What the core decides differently per system, fixed when it is built.
struct PlatformTraits {
  std::string_view target;     // the update target: "linux" or "windows"
  bool backslash_separates;    // "\" splits paths as "/" does
  bool windows_installers;     // NSIS and Windows Installer packages are started
  // The origin the embedded interface runs under. It never changes between
  // runs or releases: the web storage (and with it the session) is kept per
  // origin. WebView2 serves a private host under "localhost" over plain
  // http; WebKitGTK has a private scheme instead.
  std::string_view content_origin;
};
const PlatformTraits& platform();
inline constexpr PlatformTraits kPosixTraits{"linux", false, false, "tavrilon://localhost"};
inline constexpr PlatformTraits kWindowsTraits{"windows", true, true, "http://tavrilon.localhost"};

// UTF-8 text and paths, without the system's narrow code page in between.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// --- files ----------------------------------------------------------------

enum class Access { Private, Executable };  // POSIX 0600 / 0700

// Creates `path`, which must not exist yet (nor be a link), and writes
// `bytes` into it.
Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      Access access = Access::Private);
// Replaces `path` with `bytes` so that a reader sees the old or the new
// content, never a part: a private temporary beside it, flushed, then moved.
Status replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// A file that only the current user can reach. POSIX: a regular file (not a
// link) owned by the user, without group or other bits. Windows: a regular
// file, not a link; the folder's access list keeps others out.
struct PrivateFile {
  enum class State { Missing, Untrusted, Read } state = State::Missing;
  std::vector<std::uint8_t> bytes;  // when Read
};
// Untrusted: it exists but fails the tests above or is larger than
// `max_size`. An error when it cannot be opened for another reason (a link
// on POSIX is one).
Result<PrivateFile> read_private_file(const std::filesystem::path& path, std::size_t max_size);
// Creates the folder (only the user may enter it). False when it exists.
Result<bool> make_private_folder(const std::filesystem::path& path);
// A link at `link` to `target` (a relative path).
Status make_link(const std::filesystem::path& link, const std::string& target);

// A real folder, never a link; on POSIX also one of this user's (the
// temporary directory is shared).
bool is_own_folder(const std::filesystem::path& path);

// What went wrong with a file, as far as the caller tells the user apart.
enum class FileProblem { none, exists, disk_full, denied, other };
struct FileStatus {
  FileProblem problem = FileProblem::none;
  std::string message;  // the system's text, with the path
  explicit operator bool() const { return problem == FileProblem::none; }
};

// A file written piece by piece. Created new: never over anything that is
// there, never through a link; readable by others as the system's defaults
// say (it is a document of the user's, not a secret).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept
      : native_(std::exchange(other.native_, -1)), path_(std::move(other.path_)) {}
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();  // closes, unflushed, when close() did not run
  static OutputFile create(const std::filesystem::path& path, FileStatus& status);
  bool is_open() const { return native_ != -1; }
  FileStatus write(std::string_view bytes);
  // Flushes to the disk when `sync`, then closes.
  FileStatus close(bool sync);

 private:
  explicit OutputFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;  // POSIX: the descriptor; Win32: the handle
  std::filesystem::path path_;
};

// Moves a file within one folder. With `replace` a file at `to` is replaced
// in one step; without, `to` must not exist (FileProblem::exists), checked
// in the same step as the move.
FileStatus move_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
// Removes a file; false when it could not (a missing one included).
bool remove_file(const std::filesystem::path& path);

// The user's temporary directory as the system reports it.
std::filesystem::path temp_directory();

// --- processes ------------------------------------------------------------

// The program's own arguments, without the program path.
std::vector<std::string> own_arguments();
// The running program's file.
Result<std::filesystem::path> own_program();

// The command-line arguments of every process this user can see (Linux:
// from /proc), for telling whether a program still runs from a folder.
// Empty where the system does not show them (Windows).
std::vector<std::string> running_arguments();

// A started child process. Dropping it does not stop the child.
class Child {
 public:
  Child() = default;
  explicit Child(std::intptr_t native) : native_(native) {}
  Child(Child&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  Child& operator=(Child&& other) noexcept;
  ~Child();
  // Waits for the child to end and gives its exit status.
  Result<int> wait();

 private:
  std::intptr_t native_ = -1;  // POSIX: the process id; Win32: the process handle
};

// Starts `program` with `args` (without the program path), with no shell in
// between. The child inherits the standard streams and nothing else of this
// process: every file the core opens is close-on-exec (not inheritable).
Result<Child> start_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs `fn` on a new thread with `stack_size` bytes of stack and waits for
// it. False when the thread could not be made.
bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn);

// --- environment and randomness -------------------------------------------

std::optional<std::string> environment(const std::string& name);
// From the system's secure source; aborts when there is none.
void secure_random(void* out, std::size_t size);

// The system's per-user data protection (Windows: DPAPI for the current
// user). Systems without one answer false and refuse both calls; there the
// caller keeps its secret in a private file instead.
bool has_user_protection();
Result<std::vector<std::uint8_t>> protect_for_user(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> unprotect_for_user(std::span<const std::uint8_t> bytes);

// --- pure rules, the same on every system (tested everywhere) --------------

// One argument as the Microsoft C runtime splits a command line back into
// arguments: quoted when empty or holding a blank, tab, line feed, vertical
// tab or double quote; backslashes doubled only before a quote.
std::string quote_windows_argument(std::string_view arg);
// The whole command line for CreateProcessW: the program in quotes, then the
// quoted arguments.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace tavrilon::os
