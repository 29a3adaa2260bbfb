#include "server/Route.h"

#include <cstddef>

namespace {

// In the order of the enumeration.
// clang-format off
constexpr RouteTraits kTraits[] = {
    // name       pictures skips  follows pcm    listed
    {"stream",    true,    false, false,  false, true},
    {"video",     true,    true,  true,   false, true},
    {"live",      true,    true,  false,  false, true},
    {"audio",     false,   false, false,  true,  true},
    {"snapshot",  true,    false, false,  false, true},
    {"answer",    false,   false, false,  false, false},
    {"refused",   false,   false, false,  false, false},
    {"whep",      false,   false, false,  false, false},
};
// clang-format on

}  // namespace

const RouteTraits& TraitsOf(Route route) {
    return kTraits[static_cast<size_t>(route)];
}
