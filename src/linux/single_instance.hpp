#pragma once
// One running program per data folder. WebKitGTK gives each process its own
// network process with its own copy of web storage, so two programs on one
// folder would not share the signed-in session: a second start hands over
// to the first, which raises its window, and ends.
#include <functional>
#include <string>

namespace tavrilon::gtk {

class SingleInstance {
 public:
  enum class Role { first, handed_over };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the folder's lock (close-on-exec). When another program holds it,
  // asks that one to raise its window instead: handed_over. Waits a little
  // for a program that is just ending (a restart).
  Role claim(const std::string& data_dir);
  // While first: `raise` runs on the main loop when a later start asks.
  void listen(std::function<void()> raise);
  // Lets the next program have the folder (before a restart).
  void release();

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  std::string socket_name_;
  std::function<void()> raise_;
};

}  // namespace tavrilon::gtk
