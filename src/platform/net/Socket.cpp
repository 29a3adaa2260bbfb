/*
 * Thin POSIX versions of the socket calls the server makes. Every failure becomes INVALID_SOCKET
 * or SOCKET_ERROR, so callers test one value whatever the call.
 */
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <sys/socket.h>
#include <unistd.h>

SOCKET OpenTcpSocket() {
    // Close-on-exec, so the socket does not leak into a child process the program starts.
    SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? INVALID_SOCKET : s;
}

int SetSocketOption(SOCKET s, int level, int option, int value) {
    // The option value is always passed as an int, for options such as SO_REUSEADDR or
    // TCP_NODELAY.
    return ::setsockopt(s, level, option, &value, sizeof value) == 0 ? 0 : SOCKET_ERROR;
}

int SetNonBlocking(SOCKET s) {
    // The current flags are read first so that setting O_NONBLOCK keeps all the others.
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return SOCKET_ERROR;
    return ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : SOCKET_ERROR;
}

std::string PeerAddress(SOCKET s) {
    // sockaddr_storage holds either family; which one it is is known only after getpeername.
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
        // IPv6 hosts are bracketed so the colon before the port is not taken as part of the
        // address.
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    return "?";
}

void ShutdownAndClose(SOCKET s) {
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

void CloseSocket(SOCKET s) { ::close(s); }
