/*
 * Picks the restore-token path: under XDG_STATE_HOME when it is absolute, else under HOME when
 * absolute, else empty.
 */
#include "platform/wayland/ScreenCastSettings.h"

#include <cstdlib>

std::string DefaultScreenCastTokenFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/deskcast/screencast-token";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/deskcast/screencast-token";
    return {};
}
