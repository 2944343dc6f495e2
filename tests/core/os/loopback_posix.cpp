/*
 * Implements the loopback calls directly on POSIX file descriptors and keeps no state of its own.
 * The caller owns each Socket it gets from listen_any or accept_one and must end it with shut or
 * close_socket.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/loopback.hpp"

namespace tavrilon::loopback {

Socket listen_any(int& port) {
  // Close-on-exec keeps the listener out of programs the tests start.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, which lets the system choose; getsockname then writes the chosen
  // one back into addr.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

Socket accept_one(Socket listener) {
  const int c = ::accept(static_cast<int>(listener), nullptr, nullptr);
  return c < 0 ? kNoSocket : c;
}

long receive(Socket s, char* buffer, std::size_t size) { return ::read(static_cast<int>(s), buffer, size); }

bool send_all(Socket s, const char* data, std::size_t size) {
  // send may take only part of the data, so the rest is sent again from where it stopped.
  while (size > 0) {
    // A client that hung up is a failed send, not a SIGPIPE for the tests.
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void shut(Socket s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
  ::close(static_cast<int>(s));
}

void close_socket(Socket s) { ::close(static_cast<int>(s)); }

}  // namespace tavrilon::loopback
