// What the installer tests need to see inside the Wine prefix:
//   installer_probe trust-ca <ca.pem>
//       puts a test CA into this prefix's machine root store
//   installer_probe dialog <seconds>
//       waits for the program's "Error" dialog, prints the program's path,
//       its command line and the dialog's texts, presses Escape and prints
//       the program's exit status
//   installer_probe shortcut <file.lnk>
//       prints the shortcut's target, arguments and AppUserModelID
//   installer_probe version <file.exe>
//       prints the product version of the file's version block
#include <windows.h>
#include <objbase.h>
#include <propkey.h>
#include <propsys.h>
#include <shobjidl.h>
#include <wincrypt.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Converts in two passes: the first call only measures, the second fills a string of exactly that
// many bytes. The length is passed explicitly, so no terminator is counted. Empty input returns
// early because the API rejects a length of 0.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Decodes the PEM text to DER and adds it to the store. The exit code is 1 if either step fails.
int trust_ca(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  // With no output buffer this call only reports the decoded size, and it fails when the text has
  // no base64 block with header lines.
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "trust-ca: %s is no PEM certificate\n", path);
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  // Replacing an existing entry lets the command run again in the same prefix without failing on a
  // duplicate.
  if (!store || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "trust-ca: could not add the certificate (%lu)\n", GetLastError());
    return 1;
  }
  CertCloseStore(store, 0);
  return 0;
}

// Carries the result out of the EnumWindows callback; a null window means nothing has matched yet.
struct Found {
  HWND window = nullptr;
};

// Returning FALSE ends the enumeration at the first match. The visibility check passes over a
// window that exists but is not shown yet, so the caller's next poll can pick it up.
BOOL CALLBACK find_error_window(HWND hwnd, LPARAM param) {
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  if (IsWindowVisible(hwnd) && std::wcscmp(title, L"Error") == 0) {
    reinterpret_cast<Found*>(param)->window = hwnd;
    return FALSE;
  }
  return TRUE;
}

// Called for every descendant of the dialog; those without text are skipped, and TRUE keeps the
// enumeration going.
BOOL CALLBACK print_text(HWND hwnd, LPARAM) {
  wchar_t text[2048] = {};
  if (GetWindowTextW(hwnd, text, 2048) > 0) std::printf("text: %s\n", narrow(text).c_str());
  return TRUE;
}

// The command line as the process was given it, from its own memory.
std::wstring command_line_of(HANDLE process) {
  // Follows pointers that are valid only in the other process: its PEB, then the parameter block,
  // then the string buffer. Each must be copied over with ReadProcessMemory before the next can be
  // followed. The handle needs query and memory read rights; any failure yields "?".
  PROCESS_BASIC_INFORMATION info{};
  ULONG got = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &got) != 0) return L"?";
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, info.PebBaseAddress, &peb, sizeof peb, &read) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &params, sizeof params, &read))
    return L"?";
  // Length counts bytes, not characters: 24 bytes make a string of 12 wchar_t.
  std::wstring line(params.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, params.CommandLine.Buffer, line.data(), params.CommandLine.Length, &read))
    return L"?";
  return line;
}

// Returns 0 once the program has ended, whatever its exit status, which is only printed for the
// caller to judge.
int dialog(int seconds) {
  Found found;
  // Polls every 100 ms, so 5 seconds means up to 50 tries. With 0, which is also what atoi gives
  // for a non-number, it does not look at all.
  for (int i = 0; i < seconds * 10 && !found.window; ++i) {
    EnumWindows(find_error_window, reinterpret_cast<LPARAM>(&found));
    if (!found.window) Sleep(100);
  }
  if (!found.window) {
    std::printf("no dialog within %d s\n", seconds);
    return 1;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(found.window, &pid);
  // Opened while the dialog still holds the program alive: the open handle keeps the exit status
  // readable after the process ends. SYNCHRONIZE is needed for the wait below.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
  if (process) {
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    QueryFullProcessImageNameW(process, 0, image, &size);
    std::printf("program: %s\ncommand line: %s\n", narrow(image).c_str(), narrow(command_line_of(process)).c_str());
  }
  std::printf("title: Error\n");
  EnumChildWindows(found.window, print_text, 0);
  std::fflush(stdout);
  // Escape, as a user would press it. Wine's task dialog takes no
  // cancellation without a Cancel button (Windows does, with
  // TDF_ALLOW_DIALOG_CANCELLATION); then it is closed as the system does.
  SetForegroundWindow(found.window);
  // A key press followed by its release. SendInput delivers to whichever window has the focus, so
  // the dialog is brought to the foreground first.
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  // Gives Escape up to 2 seconds (20 x 100 ms) to close the dialog.
  for (int i = 0; i < 20 && IsWindow(found.window); ++i) Sleep(100);
  if (IsWindow(found.window)) {
    std::printf("note: Escape left the dialog open; closed it\n");
    PostMessageW(found.window, WM_CLOSE, 0, 0);
  }
  // Without a handle there is nothing to wait on and no exit status to print.
  if (!process) return 0;
  if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
    std::printf("the program did not end after Escape\n");
    return 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  std::printf("exit status: %lu\n", status);
  CloseHandle(process);
  return 0;
}

// Loads the .lnk through the shell's own COM object and reads it back through three of its
// interfaces: IPersistFile to load, IShellLinkW for target and arguments, IPropertyStore for the
// app id.
int shortcut(const char* path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return 1;
  IPersistFile* file = nullptr;
  link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  // A length of -1 makes the count include the terminating null, which c_str() then passes on to
  // Load.
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
  if (!file || FAILED(file->Load(wide.c_str(), STGM_READ))) {
    std::printf("cannot load %s\n", path);
    return 1;
  }
  wchar_t target[MAX_PATH] = {};
  link->GetPath(target, MAX_PATH, nullptr, 0);
  wchar_t args[1024] = {};
  link->GetArguments(args, 1024);
  std::printf("target: %s\narguments: %s\n", narrow(target).c_str(), narrow(args).c_str());
  IPropertyStore* store = nullptr;
  std::string id;
  // The app id is no IShellLinkW field but a property. If it is missing or not a string, id stays
  // empty and the line is still printed.
  if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR)
      id = narrow(value.pwszVal);
    // Frees the string inside value, so id has to be copied out before this.
    PropVariantClear(&value);
    store->Release();
  }
  std::printf("app id: %s\n", id.c_str());
  file->Release();
  link->Release();
  return 0;
}

int version(const char* path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
  DWORD ignored = 0;
  // A size of 0 means the file could not be read or has no version resource.
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  std::vector<BYTE> block(size);
  wchar_t* text = nullptr;
  UINT length = 0;
  // The product version is looked up under one fixed language and code page, so a file that keeps
  // its strings under another ends in the same message. On success text points into block and must
  // be used while block lives.
  if (!size || !GetFileVersionInfoW(wide.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                      reinterpret_cast<void**>(&text), &length)) {
    std::printf("no version block in %s\n", path);
    return 1;
  }
  std::printf("%s\n", narrow(text).c_str());
  return 0;
}

}  // namespace

// Each command takes exactly one argument. A wrong count or an unknown name falls through to the
// usage text and exit code 2, distinct from the 1 of a command that failed.
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "trust-ca" && argc == 3) return trust_ca(argv[2]);
  if (what == "dialog" && argc == 3) return dialog(std::atoi(argv[2]));
  if (what == "shortcut" && argc == 3) return shortcut(argv[2]);
  if (what == "version" && argc == 3) return version(argv[2]);
  std::fprintf(stderr, "usage: installer_probe trust-ca <pem> | dialog <seconds> | shortcut <lnk> | version <exe>\n");
  return 2;
}
