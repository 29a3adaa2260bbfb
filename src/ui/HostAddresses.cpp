/*
 * Resolves the machine's own host name to its IPv4 addresses and formats each as dotted-quad text,
 * so the program can show where viewers can reach the stream.
 */
#include "ui/HostAddresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

std::vector<std::string> LocalHostAddresses() {
    char name[260] = {};
    // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even when
    // it is truncated.
    gethostname(name, sizeof name - 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return {};
    // The result list is freed on every return path after this point.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // The cast holds because the hints asked for AF_INET entries only.
        const auto* ip = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        const auto* b = reinterpret_cast<const unsigned char*>(&ip->sin_addr.s_addr);
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        addresses.emplace_back(text);
    }
    return addresses;
}
