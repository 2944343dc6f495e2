#pragma once
// The few socket calls the tests' loopback HTTP server needs, one file per
// system (loopback_posix.cpp, loopback_win32.cpp), picked by the build.
#include <cstddef>
#include <cstdint>

namespace tavrilon::loopback {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Listens on 127.0.0.1 at a port the system picks; kNoSocket on failure.
Socket listen_any(int& port);
// The next connection; kNoSocket once the listener is shut down.
Socket accept_one(Socket listener);
// Bytes read (0 at the end, negative on failure).
long receive(Socket s, char* buffer, std::size_t size);
bool send_all(Socket s, const char* data, std::size_t size);
// Wakes a thread blocked in accept_one, then closes.
void shut(Socket s);
void close_socket(Socket s);

}  // namespace tavrilon::loopback
