#pragma once
// Which display server a run takes its pictures from.
#include <string>

#include "engine/RunConfig.h"

// X11 or Wayland for `asked`; Auto is Wayland in a Wayland session (XDG_SESSION_TYPE is
// "wayland", or WAYLAND_DISPLAY is set) and X11 otherwise. `why`, when given, says what decided.
// Any thread; reads the environment.
ScreenKind ChosenScreen(ScreenKind asked, std::string* why = nullptr);

// "X11" or "Wayland" ("auto" for Auto).
const char* ScreenKindName(ScreenKind kind);
