#pragma once
#include <string>
#include <vector>

// The IPv4 addresses the local host name resolves to, in look-up order, as dotted quads
// ("%u.%u.%u.%u"); empty when the name cannot be had or resolves to nothing. May block on
// the resolver.
std::vector<std::string> LocalHostAddresses();
