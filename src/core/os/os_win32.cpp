// The seam on Windows (Win32, built with mingw-w64).
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <dpapi.h>
#include <process.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/os/os.hpp"

namespace tavrilon::os {
namespace {

namespace fs = std::filesystem;

// The length goes in explicitly, so neither call counts a terminator: the first only measures and
// the second fills a string of exactly that size. The two UTF-8 bytes C3 A9, for example, measure
// as one UTF-16 unit. Empty text returns early because MultiByteToWideChar treats a length of 0 as
// an error.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Absent when the text is not valid UTF-16 (a lone surrogate).
std::optional<std::string> narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  // WC_ERR_INVALID_CHARS makes the measuring call return 0 on a lone surrogate; without it the bad
  // unit would silently become a replacement character.
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Turns a system error code into one line that can follow a path. The system's text usually ends
// in a full stop and a line break, so "Access is denied.\r\n" becomes "Access is denied".
std::string message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the cast of the
  // pointer's address and the LocalFree below. IGNORE_INSERTS is needed because some system
  // messages hold placeholders such as %1 and no arguments are given here.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text = narrow(std::wstring_view(buffer, n)).value_or("");
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  // Reached when the system has no text for the code, or the text did not convert; code 5 would
  // then read "system error 5".
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

// The code is a parameter so that callers read GetLastError at the failing call, before the
// conversions here can change it.
Error failure(const fs::path& path, DWORD code) { return Error{path_to_utf8(path) + ": " + message(code)}; }

// Sole owner of a kernel handle, closed at the end of its scope. Copying is deleted because two
// owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Both values have to be tested: CreateFileW reports failure with INVALID_HANDLE_VALUE, while
  // other Win32 calls use null.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // Closes now and says whether that worked.
  bool close() {
    const bool ok = CloseHandle(h_) != 0;
    // Cleared even when closing failed, so the destructor does not close the handle a second time.
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// Creates a file that must not exist yet and writes all the bytes. With `flush` it returns only
// after the data has been pushed to the disk, which replace_file needs before its rename.
Status write_new(const fs::path& path, std::span<const std::uint8_t> bytes, bool flush) {
  // CREATE_NEW fails on anything that exists, a link included. Handles are
  // never inheritable unless asked for, so a child sees none of them.
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failure(path, GetLastError());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile counts in a 32-bit DWORD, so a larger size would be cut by the cast. Pieces of at
    // most 1 GiB avoid that: 2.5 GiB goes out as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) return failure(path, GetLastError());
    done += written;
  }
  if (flush && !FlushFileBuffers(file.get())) return failure(path, GetLastError());
  // Closed by hand rather than by the destructor, which has no way to report an error.
  if (!file.close()) return failure(path, GetLastError());
  return {};
}

}  // namespace

const PlatformTraits& platform() { return kWindowsTraits; }

namespace {

// Sorts system codes into the few problems callers act on; save_download, for example, tries
// another name on `exists`. A file held open by another program (sharing violation) counts as
// `denied`, and the system's own text is kept in every case.
FileStatus file_failure(const fs::path& path, DWORD code) {
  constexpr DWORD kQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, missing from mingw's headers
  FileProblem problem = FileProblem::other;
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) problem = FileProblem::exists;
  else if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kQuotaExceeded)
    problem = FileProblem::disk_full;
  else if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_SHARING_VIOLATION)
    problem = FileProblem::denied;
  return {problem, path_to_utf8(path) + ": " + message(code)};
}

}  // namespace

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its handle would leak. -1 marks "no file" and is
    // the same bit pattern as INVALID_HANDLE_VALUE.
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = std::exchange(other.native_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  // A file that was closed or moved from holds -1 and is left alone. An error here is lost, so a
  // caller that cares about it calls close() itself.
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

// The result is told through `status`; on failure the returned object holds no file. The path is
// kept in the object so that later write and close errors can name it.
OutputFile OutputFile::create(const fs::path& path, FileStatus& status) {
  // CREATE_NEW fails on anything that exists, a link included; others may
  // read it meanwhile, as a file being saved by any program.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    status = file_failure(path, GetLastError());
    return {};
  }
  status = {};
  OutputFile file(reinterpret_cast<std::intptr_t>(h));
  file.path_ = path;
  return file;
}

// Goes on until every byte is accepted, in pieces of at most 1 GiB because the count is a DWORD.
// After a failure part of the data may already be in the file.
FileStatus OutputFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(native_), bytes.data() + done, chunk, &written, nullptr))
      return file_failure(path_, GetLastError());
    done += written;
  }
  return {};
}

FileStatus OutputFile::close(bool sync) {
  // The object gives up the handle before anything can fail, so the destructor will not close it
  // again whatever the outcome.
  const HANDLE h = reinterpret_cast<HANDLE>(std::exchange(native_, -1));
  DWORD code = 0;
  if (sync && !FlushFileBuffers(h)) code = GetLastError();
  // The handle is closed even after a failed flush, and the flush error, being the first, is the
  // one reported.
  if (!CloseHandle(h) && !code) code = GetLastError();
  if (code) return file_failure(path_, code);
  return {};
}

// WRITE_THROUGH holds the call until the move has reached the disk. MOVEFILE_COPY_ALLOWED is not
// given, so a move to another volume fails instead of turning into a copy. Errors name the target,
// not the source.
FileStatus move_file(const fs::path& from, const fs::path& to, bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a file already there.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) return file_failure(to, GetLastError());
  return {};
}

// False also when there was no such file.
bool remove_file(const fs::path& path) { return DeleteFileW(path.c_str()) != 0; }

// Access has no meaning here: files in the user's own folders (the temporary
// directory, the local application data) inherit their folder's access list,
// which admits only the user and the system.
Status write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, Access) {
  return write_new(path, bytes, false);
}

// Writes the new content beside the target and renames it over the old file, so a reader finds
// either the old content or the new. For "state.dat" the temporary name is "state.dat.new"; being
// in the same folder keeps the rename within one volume.
Status replace_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::path temp = path;
  temp += L".new";
  // A leftover from an interrupted earlier call would make CREATE_NEW fail. The result is ignored,
  // since usually there is nothing to delete.
  DeleteFileW(temp.c_str());
  if (auto s = write_new(temp, bytes, true); !s) return s;
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved first, because DeleteFileW may overwrite the last error.
    const DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return failure(path, code);
  }
  return {};
}

Result<PrivateFile> read_private_file(const fs::path& path, std::size_t max_size) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself and not trusted.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    // A missing file is no error: the caller gets a default PrivateFile.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PrivateFile{};
    return failure(path, code);
  }
  // Attributes and size are asked of the open handle, not of the path, so they describe the very
  // file that is read below.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return failure(path, GetLastError());
  // The size comes in two 32-bit halves: high 1 and low 0 mean 4 GiB.
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Checked before the buffer is allocated, so `max_size` also bounds the memory used.
  // BACKUP_SEMANTICS above lets a folder be opened at all, so that it is turned down here and not
  // reported as a failed open.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) || size > max_size)
    return PrivateFile{PrivateFile::State::Untrusted, {}};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr))
      return failure(path, GetLastError());
    // Zero bytes means the end of the file; without this a file shorter than measured would loop
    // forever.
    if (n == 0) break;
    done += n;
  }
  // A short read is never handed out as if it were the whole file.
  if (done != bytes.size()) return PrivateFile{PrivateFile::State::Untrusted, {}};
  return PrivateFile{PrivateFile::State::Read, std::move(bytes)};
}

// True when the folder was made now, false when the name was already taken. False does not say by
// what: an ordinary file of that name gives the same code.
Result<bool> make_private_folder(const fs::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return false;
  return failure(path, code);
}

Status make_link(const fs::path& link, const std::string& target) {
  // The target is stored in the link as text, so its separators are turned to the Windows form
  // here: "../lib/a" becomes "..\lib\a".
  std::wstring wide = widen(target);
  for (auto& c : wide)
    if (c == L'/') c = L'\\';
  // Links need developer mode or the privilege; without them the archive
  // cannot be extracted as it is, which is a failure, not a silent copy.
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(link.c_str(), wide.c_str(), kUnprivileged)) return failure(link, GetLastError());
  return {};
}

bool is_own_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

std::vector<std::string> running_arguments() { return {}; }

fs::path temp_directory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  // On success n leaves out the terminator, so it is at most MAX_PATH + 1; a larger n is the size
  // that would have been needed, and the buffer then holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buffer, n));
}

std::vector<std::string> own_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!argv) return args;
  // Starts at 1 to leave out the program itself. An argument that is not valid UTF-16 becomes an
  // empty string, which keeps the positions of those after it.
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]).value_or(""));
  // The pointers and the strings lie in one block, so a single LocalFree releases them all.
  LocalFree(argv);
  return args;
}

Result<fs::path> own_program() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{"GetModuleFileNameW: " + message(GetLastError())};
    // When the path does not fit, the call fills the buffer and returns its full size, so only a
    // smaller n proves a complete path. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

// Only lets go of the handle; a child still running is neither stopped nor waited for.
Child::~Child() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

// Blocks until the child ends and gives its exit code. The handle is closed on the way, so a
// second call answers "no child process"; if the waiting itself fails, the handle is kept.
Result<int> Child::wait() {
  if (native_ == -1) return Error{"no child process"};
  const HANDLE process = reinterpret_cast<HANDLE>(native_);
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
    return Error{"WaitForSingleObject: " + message(GetLastError())};
  DWORD code = 0;
  const bool ok = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  native_ = -1;
  if (!ok) return Error{"GetExitCodeProcess: " + message(GetLastError())};
  // Exit codes are unsigned 32-bit values; large ones turn negative here, so 0xC0000005 becomes
  // -1073741819.
  return static_cast<int>(code);
}

Result<Child> start_process(const fs::path& program, const std::vector<std::string>& args) {
  const std::string name = path_to_utf8(program);
  // A quote cannot be written inside the program name (and no file name
  // holds one).
  if (name.find('"') != std::string::npos) return Error{name + ": a program name cannot hold a double quote"};
  // CreateProcessW reads the line up to the first NUL, so such an argument would silently cut off
  // itself and all that follow.
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return Error{"an argument holds a NUL character"};
  // Windows passes one string, not a list, so the arguments are joined and quoted first. The
  // string must be writable, because CreateProcessW may modify it in place.
  std::wstring line = widen(windows_command_line(name, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handle inheritance: the child gets its standard streams from the
  // console, nothing else of this process.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &startup, &info))
    return failure(program, GetLastError());
  // Only the process handle is needed for wait(). Closing the thread's handle does not affect the
  // thread.
  CloseHandle(info.hThread);
  return Child(reinterpret_cast<std::intptr_t>(info.hProcess));
}

namespace {
// Has the signature and calling convention that _beginthreadex demands; `fn` points to the
// function object run_on_thread was given.
unsigned __stdcall thread_main(void* fn) {
  (*static_cast<const std::function<void()>*>(fn))();
  return 0;
}
}  // namespace

// Runs `fn` on a new thread with the given stack and waits for it to finish. The wait is what
// makes passing a bare pointer to `fn` correct, as the caller's object outlives the thread. False
// means `fn` did not run.
bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn) {
  // The size parameter is a 32-bit unsigned: 4 GiB would wrap to 0, which asks for the default
  // stack.
  if (stack_size > std::numeric_limits<unsigned>::max()) return false;
  const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main,
                                     const_cast<std::function<void()>*>(&fn), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
  if (handle == 0) return false;
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

std::optional<std::string> environment(const std::string& name) {
  const std::wstring wide = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // An empty variable also returns 0, so the last error decides between empty and absent. It is
    // cleared first because an old code could still be standing.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminator; if the buffer is too small, n is the size needed
    // with it. A value of 300 units first gives 301, the buffer grows to that, and the second call
    // returns 300. The loop also covers a value that grows between the calls.
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);  // absent when the value is not valid text
    }
    value.resize(n);
  }
}

// Fills the whole buffer or ends the process, so callers have no error to check.
void secure_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      // Without a secure source nothing handed out is safe.
      std::abort();
    p += chunk;
    size -= chunk;
  }
}

bool has_user_protection() { return true; }

namespace {
Result<std::vector<std::uint8_t>> dpapi(std::span<const std::uint8_t> bytes, bool protect) {
  // The API takes a non-const pointer even for its input, hence the cast.
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
  DATA_BLOB out{};
  // No prompt, and bound to the current user (not the machine).
  const BOOL ok = protect ? CryptProtectData(&in, L"Tavrilon", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                          : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return Error{std::string(protect ? "CryptProtectData" : "CryptUnprotectData") + ": " + message(GetLastError())};
  std::vector<std::uint8_t> result(out.pbData, out.pbData + out.cbData);
  // After unprotecting, this buffer holds the plain secret, so it is wiped before being freed.
  // SecureZeroMemory is used because an ordinary memset just before a free may be optimised away.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return result;
}
}  // namespace

Result<std::vector<std::uint8_t>> protect_for_user(std::span<const std::uint8_t> bytes) { return dpapi(bytes, true); }

Result<std::vector<std::uint8_t>> unprotect_for_user(std::span<const std::uint8_t> bytes) {
  return dpapi(bytes, false);
}

}  // namespace tavrilon::os
