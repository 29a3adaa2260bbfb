#include "platform/net/Socket.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

SOCKET OpenTcpSocket() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? INVALID_SOCKET : s;
}

int SetSocketOption(SOCKET s, int level, int option, int value) {
    return ::setsockopt(s, level, option, &value, sizeof value) == 0 ? 0 : SOCKET_ERROR;
}

int SetSendTimeout(SOCKET s, int milliseconds) {
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0 ? 0
                                                                                   : SOCKET_ERROR;
}

int SendAll(SOCKET s, const void* data, size_t length) {
    const char* next = static_cast<const char*>(data);
    size_t left = length;
    while (left > 0) {
        ssize_t sent = ::send(s, next, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // With a send time-out, EAGAIN means the peer took nothing for that long.
        if (sent <= 0) return SOCKET_ERROR;
        next += sent;
        left -= static_cast<size_t>(sent);
    }
    return static_cast<int>(length);
}

void ShutdownAndClose(SOCKET s) {
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

void CloseSocket(SOCKET s) { ::close(s); }
