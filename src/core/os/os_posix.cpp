// The seam on POSIX systems (Linux).
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/os/os.hpp"

// POSIX leaves this declaration to the program. start_process passes it on, so a child gets this
// process's environment.
extern char** environ;

namespace tavrilon::os {
namespace {

namespace fs = std::filesystem;

// Takes the error number as a value, because the string work in here could overwrite errno.
Error failure(const fs::path& path, int error) {
  return Error{path_to_utf8(path) + ": " + std::strerror(error)};
}

// The system may take fewer bytes than offered, so the loop goes on from where it stopped: of 10
// bytes with 4 taken, the next call offers 6 from offset 4. Empty input succeeds without a call.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status write_new(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode, bool sync) {
  // O_EXCL and O_NOFOLLOW: never through a link, never over a file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failure(path, errno);
  Status written = write_all(fd, bytes);
  int error = 0;
  if (written && ::fchmod(fd, mode) != 0) error = errno;  // the umask may have taken bits
  // The flush must come before replace_file's rename; otherwise a crash could leave the final name
  // on content that never reached the disk.
  if (written && !error && sync && ::fsync(fd) != 0) error = errno;
  // Closes on failure too, so the descriptor is not leaked, but its error counts only when nothing
  // failed earlier.
  if (::close(fd) != 0 && written && !error) error = errno;
  if (!written) return Error{path_to_utf8(path) + ": " + written.error()};
  if (error) return failure(path, error);
  return {};
}

}  // namespace

const PlatformTraits& platform() { return kPosixTraits; }

namespace {

// Folds errno into the few cases a caller tells apart: a spent quota or a file-size limit counts
// as a full disk, a read-only file system as denied.
FileStatus file_failure(const fs::path& path, int error) {
  FileProblem problem = FileProblem::other;
  if (error == EEXIST) problem = FileProblem::exists;
  else if (error == ENOSPC || error == EDQUOT || error == EFBIG) problem = FileProblem::disk_full;
  else if (error == EACCES || error == EPERM || error == EROFS) problem = FileProblem::denied;
  return {problem, path_to_utf8(path) + ": " + std::strerror(error)};
}

}  // namespace

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  // Without this test, assigning a file to itself would close its own descriptor.
  if (this != &other) {
    if (native_ != -1) ::close(static_cast<int>(native_));
    // Leaves -1 behind so that the other object's destructor does not close the same descriptor.
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (native_ != -1) ::close(static_cast<int>(native_));
}

OutputFile OutputFile::create(const fs::path& path, FileStatus& status) {
  // The umask narrows 0666, for example 022 gives 0644. Unlike write_new, no fchmod puts the bits
  // back.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    status = file_failure(path, errno);
    return {};
  }
  status = {};
  OutputFile file(fd);
  file.path_ = path;
  return file;
}

// After a failure the pieces already taken stay in the file, so repeating the call with the same
// bytes would write them twice.
FileStatus OutputFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(native_), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_failure(path_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

FileStatus OutputFile::close(bool sync) {
  // Gives up the descriptor first, so the destructor does not close it again even when an error is
  // returned below.
  const int fd = static_cast<int>(std::exchange(native_, -1));
  int error = 0;
  if (sync && ::fsync(fd) != 0) error = errno;
  // A full disk may show only here, on a file system that writes late.
  if (::close(fd) != 0 && !error) error = errno;
  if (error) return file_failure(path_, error);
  return {};
}

FileStatus move_file(const fs::path& from, const fs::path& to, bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return file_failure(to, errno);
    return {};
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two errors mean that the flag is unsupported; others, such as EEXIST, are the
  // answer itself.
  if (errno != EINVAL && errno != ENOSYS) return file_failure(to, errno);
  // A file system without the flag: a second name, which fails on anything
  // already there, then the first one goes.
  if (::link(from.c_str(), to.c_str()) != 0) return file_failure(to, errno);
  ::unlink(from.c_str());
  return {};
}

bool remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

// Does not flush: success means the system took the bytes, not that they are on the disk.
Status write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, Access access) {
  return write_new(path, bytes, access == Access::Executable ? 0700 : 0600, false);
}

// The temporary sits beside the target because a rename works only within one file system. Its
// name is fixed, so calls for the same path must not overlap.
Status replace_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::path temp = path;
  temp += ".new";
  ::unlink(temp.c_str());
  // O_EXCL refuses an existing file, which is why a leftover temporary is unlinked first.
  if (auto s = write_new(temp, bytes, 0600, true); !s) return s;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved before the unlink, which may change errno.
    const int error = errno;
    ::unlink(temp.c_str());
    return failure(path, error);
  }
  return {};
}

Result<PrivateFile> read_private_file(const fs::path& path, std::size_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return PrivateFile{};
    return failure(path, errno);
  }
  // Starts as Untrusted and becomes Read only after every test and a complete read.
  PrivateFile file{PrivateFile::State::Untrusted, {}};
  struct stat st {};
  // Tests the open descriptor, not the path, so the file checked is the file read. Mode 0600 & 077
  // is 0 and passes; 0640 & 077 is 040 and fails.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
      static_cast<std::uintmax_t>(st.st_size) <= max_size) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A read error, or a file that shrank since fstat, ends the loop short and the result stays
      // Untrusted.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == bytes.size()) file = {PrivateFile::State::Read, std::move(bytes)};
  }
  ::close(fd);
  return file;
}

Result<bool> make_private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // EEXIST covers a file or a link as well, so false does not prove a folder; is_own_folder does
  // that check.
  if (errno == EEXIST) return false;
  return failure(path, errno);
}

Status make_link(const fs::path& link, const std::string& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return failure(link, errno);
  return {};
}

bool is_own_folder(const fs::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder fails the S_ISDIR test.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Puts the arguments of all processes into one flat list, with no mark where one process ends.
std::vector<std::string> running_arguments() {
  std::vector<std::string> args;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has ended meanwhile, or a kernel thread, yields empty text and adds nothing.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments are separated by NUL bytes: "a\0b\0" gives "a" and "b". Text without a final NUL
    // is taken whole as the last argument.
    for (std::size_t at = 0; at < cmdline.size();) {
      const auto end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return args;
}

fs::path temp_directory() {
  // What g_get_tmp_dir reports.
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    // Two NULs in a row give an empty argument, which is kept so that positions stay right.
    args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Result<fs::path> own_program() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"/proc/self/exe: " + ec.message()};
  return path;
}

Child& Child::operator=(Child&& other) noexcept {
  // Drops the old process id without waiting for it. Self-assignment keeps the id, since exchange
  // returns it before the store.
  native_ = std::exchange(other.native_, -1);
  return *this;
}

Child::~Child() = default;

Result<int> Child::wait() {
  if (native_ < 0) return Error{"no child process"};
  int status = 0;
  pid_t pid;
  do pid = ::waitpid(static_cast<pid_t>(native_), &status, 0);
  while (pid < 0 && errno == EINTR);
  if (pid < 0) return Error{std::string("waitpid: ") + std::strerror(errno)};
  // The id may be reused once the child is reaped, so a second wait() must fail instead of waiting
  // on it.
  native_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal reports as a shell would: signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

Result<Child> start_process(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so that vector must be complete before this loop
  // and live until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors that a library opened without close-on-exec stay here too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // Returns the error number directly instead of setting errno, and takes the program path as
  // given, without a PATH search.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failure(program, rc);
  return Child(pid);
}

namespace {
// Receives the address of the caller's function, which stays valid because run_on_thread joins
// before it returns.
void* thread_main(void* fn) {
  (*static_cast<const std::function<void()>*>(fn))();
  return nullptr;
}
}  // namespace

bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // A stack size the system refuses stops here before a thread is made, so false means `fn` never
  // ran.
  const bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                       pthread_create(&thread, &attr, thread_main, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable set to nothing gives an empty string, not nullopt.
  if (!value) return std::nullopt;
  return std::string(value);
}

void secure_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // May return fewer bytes than asked, hence the loop. Flags of 0 make it wait until the
    // system's generator is ready.
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a secure source nothing handed out is safe.
      std::abort();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Must agree with the two refusals below, because callers choose their way of storing a secret by
// this answer.
bool has_user_protection() { return false; }

Result<std::vector<std::uint8_t>> protect_for_user(std::span<const std::uint8_t>) {
  return Error{"this system has no per-user data protection"};
}

Result<std::vector<std::uint8_t>> unprotect_for_user(std::span<const std::uint8_t>) {
  return Error{"this system has no per-user data protection"};
}

}  // namespace tavrilon::os
