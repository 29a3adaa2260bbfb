/*
 * Lists the host names and addresses that other machines can use to reach a listener.
 * InterfaceAddresses walks the system's interface list and keeps one family's usable addresses,
 * without duplicates. HostName offers the machine's name unless it is a localhost name.
 * ViewerHosts picks from these according to the bind address, and ViewerUrls turns each host into
 * a URL.
 */
#include "platform/net/ViewerAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// The interface addresses of one family a remote viewer can use.
std::vector<std::string> InterfaceAddresses(int family) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    // Frees the list on every return path below.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    std::vector<std::string> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Some interfaces carry no address, and the list mixes families.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            const auto* ip = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            inet_ntop(AF_INET, &ip->sin_addr, text, sizeof text);
        } else {
            const auto* ip = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // Link-local addresses need a zone a browser's address bar does not take.
            if (IN6_IS_ADDR_LINKLOCAL(&ip->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&ip->sin6_addr))
                continue;
            inet_ntop(AF_INET6, &ip->sin6_addr, text, sizeof text);
        }
        const std::string address = family == AF_INET6 ? "[" + std::string(text) + "]" : text;
        // The same address can appear on more than one entry, so each one is kept once.
        if (std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    }
    return found;
}

// The host name, when it is one a viewer's machine might resolve (not "localhost").
std::string HostName() {
    char name[256] = {};
    // One byte is held back so the name stays terminated even when gethostname truncates it.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    const std::string host = name;
    // rfind with position 0 is a starts-with test: "localhost.localdomain" is dropped too.
    if (host.empty() || host == "localhost" || host.rfind("localhost.", 0) == 0) return {};
    return host;
}

}  // namespace

std::vector<std::string> ViewerHosts(const std::string& bindAddress) {
    const bool any4 = bindAddress.empty() || bindAddress == "0.0.0.0";
    const bool any6 = bindAddress == "::";
    // A specific bind address is the only host that can reach the listener.
    if (!any4 && !any6) {
        in6_addr v6{};
        const bool isV6 = inet_pton(AF_INET6, bindAddress.c_str(), &v6) == 1;
        // inet_pton recognises an IPv6 literal: "::1" becomes "[::1]", while an IPv4 address or a
        // name stays as given.
        return {isV6 ? "[" + bindAddress + "]" : bindAddress};
    }
    std::vector<std::string> hosts;
    // The name goes first, ahead of any address.
    if (std::string name = HostName(); !name.empty()) hosts.push_back(name);
    for (std::string& address : InterfaceAddresses(AF_INET)) hosts.push_back(std::move(address));
    if (any6) {
        for (std::string& address : InterfaceAddresses(AF_INET6)) hosts.push_back(std::move(address));
    }
    return hosts;
}

std::vector<std::string> ViewerUrls(const std::string& scheme, const std::string& bindAddress,
                                    int port, const std::string& path) {
    std::vector<std::string> urls;
    for (const std::string& host : ViewerHosts(bindAddress))
        urls.push_back(scheme + "://" + host + ":" + std::to_string(port) + path);
    return urls;
}
