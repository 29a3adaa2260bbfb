#include "engine/ScreenChoice.h"

#include <cstdlib>
#include <cstring>

ScreenKind ChosenScreen(ScreenKind asked, std::string* why) {
    std::string reason;
    ScreenKind chosen = asked;
    if (asked != ScreenKind::Auto) {
        reason = "as asked";
    } else if (const char* session = std::getenv("XDG_SESSION_TYPE");
               session && std::strcmp(session, "wayland") == 0) {
        chosen = ScreenKind::Wayland, reason = "XDG_SESSION_TYPE is wayland";
    } else if (const char* display = std::getenv("WAYLAND_DISPLAY"); display && *display) {
        chosen = ScreenKind::Wayland, reason = "WAYLAND_DISPLAY is set";
    } else {
        chosen = ScreenKind::X11, reason = "not a Wayland session";
    }
    if (why) *why = reason;
    return chosen;
}

const char* ScreenKindName(ScreenKind kind) {
    switch (kind) {
        case ScreenKind::X11:
            return "X11";
        case ScreenKind::Wayland:
            return "Wayland";
        default:
            return "auto";
    }
}
