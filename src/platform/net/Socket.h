#pragma once
// TCP sockets as the server uses them: a handle type with its failure values, and the few calls
// it makes, over POSIX sockets.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// How long a client may take no byte of what waits for it before it counts as stalled.
constexpr int kSendStallMilliseconds = 1000;

// A new IPv4 stream socket, or INVALID_SOCKET.
SOCKET OpenTcpSocket();
// Sets an integer socket option; 0 or SOCKET_ERROR.
int SetSocketOption(SOCKET s, int level, int option, int value);
// Non-blocking mode for the fan-out's sockets; 0 or SOCKET_ERROR.
int SetNonBlocking(SOCKET s);
// The peer's address as text ("127.0.0.1:53412", "[::1]:53412"), or "?" when unknown.
std::string PeerAddress(SOCKET s);
// Shuts down both directions (waking a thread blocked in accept or recv on it) and closes.
void ShutdownAndClose(SOCKET s);
// Closes without a shutdown.
void CloseSocket(SOCKET s);
