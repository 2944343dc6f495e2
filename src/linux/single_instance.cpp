/*
 * Uses a file lock to decide which program owns a data folder and a local socket to reach that
 * owner. claim either takes the lock or knocks on the owner's socket; the owner's listen answers
 * from the main loop by running the callback. claim must come before listen, because it sets the
 * socket name both sides derive from the folder.
 */
#include "linux/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace tavrilon::gtk {
namespace {

// An abstract socket named after the folder: no file to go stale.
sockaddr_un address(const std::string& name, socklen_t& length) {
  // The leading zero byte makes the name abstract, and every byte within the length counts as part
  // of it. So the length is exact: a 12-byte name gives 2 + 1 + 12 = 15.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  a.sun_path[0] = '\0';
  const std::size_t n = std::min(name.size(), sizeof a.sun_path - 1);
  std::memcpy(a.sun_path + 1, name.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

bool ask_to_raise(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t length;
  const sockaddr_un a = address(name, length);
  // The connection itself is the request; the listener closes it without reading the text. It can
  // succeed while still queued, before the owner accepts it.
  const bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0 &&
                    write(fd, "raise\n", 6) == 6;
  close(fd);
  return sent;
}

}  // namespace

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Role SingleInstance::claim(const std::string& data_dir) {
  socket_name_ = "tavrilon-" + std::to_string(std::hash<std::string>{}(data_dir));
  lock_fd_ = open((data_dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return Role::first;  // no lock to be had: run alone as before
  // A program that ends (a restart) lets go within moments.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The lock is tried before the socket on each pass, about every 100 ms, so an owner that ends
  // meanwhile is replaced by this program.
  for (;;) {
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Role::first;
    if (ask_to_raise(socket_name_)) {
      close(lock_fd_);
      lock_fd_ = -1;
      return Role::handed_over;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Held, yet nobody answers: better a second window than none.
      close(lock_fd_);
      lock_fd_ = -1;
      return Role::first;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void SingleInstance::listen(std::function<void()> raise) {
  raise_ = std::move(raise);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return;
  socklen_t length;
  const sockaddr_un a = address(socket_name_, length);
  // If the name is already taken, the program runs on without answering later starts.
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&a), length) != 0 || ::listen(listen_fd_, 4) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  // The watch holds a bare pointer to this object, so release must remove it before the object
  // goes.
  watch_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
          close(peer);
          if (self->raise_) self->raise_();
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

// The watch goes before its descriptor is closed, and the lock goes last: whoever gets it finds
// the socket name free. Resetting the fields makes a second call, as from the destructor,
// harmless.
void SingleInstance::release() {
  if (watch_) g_source_remove(watch_);
  watch_ = 0;
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace tavrilon::gtk
