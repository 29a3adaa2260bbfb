#pragma once
// The application object of a UI test process, on an Xvfb of its own, and small helpers.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/WindowHandle.h"

class QApplication;

namespace uitest {

// Device providers of the machine's own devices, ranked out of the device lists of a test.
constexpr const char* kOnlyTestDevices =
    "v4l2deviceprovider:NONE,alsadeviceprovider:NONE,pulsedeviceprovider:NONE";

// Starts, on the first call, an Xvfb of the given size, the test devices of the media framework
// and the application object on that server; both live until the process ends.
QApplication* Application(int width, int height);
// The test server's display name (":N"), once Application ran.
const std::string& Display();

// A loopback TCP port that was free a moment ago and lies in the Port control's range (0..32000).
int FreePortInRange();

// Where the X server has a window: its absolute top-left corner and whether it is mapped,
// read by xwininfo (an independent client of the server).
struct XPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};
std::optional<XPlace> XWindowPlace(WindowHandle window);

// What the X server shows in a rectangle of the screen, read by xwd: R,G,B bytes, rows top-down;
// empty when it could not be read.
std::string ScreenRgb(int x, int y, int width, int height);

}  // namespace uitest
