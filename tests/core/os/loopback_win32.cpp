/*
 * The same loopback calls over Winsock, whose handles are converted to and from Socket at each
 * call. Only listen_any starts Winsock, so it has to come before the other functions.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/loopback.hpp"

namespace tavrilon::loopback {
namespace {

// Winsock needs starting once per process.
bool started() {
  // A function-local static is initialised once even when several threads arrive together, and a
  // failed start is remembered instead of retried.
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

SOCKET native(Socket s) { return static_cast<SOCKET>(s); }

}  // namespace

Socket listen_any(int& port) {
  if (!started()) return kNoSocket;
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // Port 0 in addr asks the system for a free one, which getsockname reads back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(fd);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return static_cast<Socket>(fd);
}

Socket accept_one(Socket listener) {
  // Winsock marks failure with its own unsigned value, so it is mapped to kNoSocket explicitly.
  const SOCKET c = ::accept(native(listener), nullptr, nullptr);
  return c == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(c);
}

long receive(Socket s, char* buffer, std::size_t size) {
  return ::recv(native(s), buffer, static_cast<int>(size), 0);
}

bool send_all(Socket s, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = ::send(native(s), data, static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// For a listener it is closesocket that makes a blocked accept return with an error; shutdown ends
// both directions of a connected socket.
void shut(Socket s) {
  ::shutdown(native(s), SD_BOTH);
  ::closesocket(native(s));
}

void close_socket(Socket s) { ::closesocket(native(s)); }

}  // namespace tavrilon::loopback
