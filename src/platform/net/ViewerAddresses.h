#pragma once
// Where viewers on the network can reach a listener: what a person types into another machine's
// browser. The host name comes first (it survives address changes), then every interface
// address that is not loopback or link-local, IPv4 before IPv6 (IPv6 in brackets).
#include <string>
#include <vector>

// The hosts for a listener bound to `bindAddress`: every address for an empty (every IPv4
// address), "0.0.0.0" or "::" binding (IPv4 ones only unless "::"), else just that address.
// May block on the resolver.
std::vector<std::string> ViewerHosts(const std::string& bindAddress);

// "scheme://host:port/path" for each of ViewerHosts.
std::vector<std::string> ViewerUrls(const std::string& scheme, const std::string& bindAddress,
                                    int port, const std::string& path);
