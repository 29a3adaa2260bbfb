#pragma once
#include <cstdint>

// A native window: the X11 window id; 0 is no window.
using WindowHandle = uint64_t;
