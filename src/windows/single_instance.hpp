#pragma once
// One running program per data folder, as on Linux: a second start raises
// the window of the program that runs on the folder and ends.
#include <windows.h>

#include <string>

namespace tavrilon::win {

class SingleInstance {
 public:
  enum class Role { first, handed_over };

  SingleInstance() = default;
  ~SingleInstance() { release(); }
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the folder's named mutex. When another program holds it, asks
  // that one's window to come forward instead: handed_over. Waits a little
  // for a program that is just starting or ending (a restart).
  Role claim(const std::wstring& data_dir);
  // While first: marks `window` as the one a later start raises.
  void listen(HWND window);
  // Lets the next program have the folder (before a restart).
  void release();

  // The message a later start posts to the window it raises.
  static UINT raise_message();

 private:
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::wstring name_;
};

}  // namespace tavrilon::win
