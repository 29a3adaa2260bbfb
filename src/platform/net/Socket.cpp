#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>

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

int SetNonBlocking(SOCKET s) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return SOCKET_ERROR;
    return ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : SOCKET_ERROR;
}

std::string PeerAddress(SOCKET s) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    return "?";
}

void ShutdownAndClose(SOCKET s) {
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

void CloseSocket(SOCKET s) { ::close(s); }
