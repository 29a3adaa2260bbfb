#pragma once
// Blocking TCP sockets as the server uses them: a handle type with its failure values, and the
// few calls it makes, over POSIX sockets.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// How long a send may wait without the peer taking a single byte before the peer counts as
// stalled and the send fails.
constexpr int kSendStallMilliseconds = 1000;

// A new IPv4 stream socket, or INVALID_SOCKET.
SOCKET OpenTcpSocket();
// Sets an integer socket option; 0 or SOCKET_ERROR.
int SetSocketOption(SOCKET s, int level, int option, int value);
// Bounds every later send on the socket: a send that cannot pass a byte for `milliseconds`
// fails instead of blocking for ever.
int SetSendTimeout(SOCKET s, int milliseconds);
// Sends all `length` bytes, continuing after short sends; the byte count, or SOCKET_ERROR when
// the connection failed or stalled. Never raises SIGPIPE.
int SendAll(SOCKET s, const void* data, size_t length);
// Non-blocking mode for the fan-out's sockets; 0 or SOCKET_ERROR.
int SetNonBlocking(SOCKET s);
// The peer's address as text ("127.0.0.1:53412", "[::1]:53412"), or "?" when unknown.
std::string PeerAddress(SOCKET s);
// Shuts down both directions (waking a thread blocked in accept or recv on it) and closes.
void ShutdownAndClose(SOCKET s);
// Closes without a shutdown.
void CloseSocket(SOCKET s);
