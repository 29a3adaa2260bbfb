#pragma once
// The cameras and microphones the system knows, by the names users know them by. Names only: a
// run finds its device again by name when it opens it.
#include <string>
#include <vector>

#include "capture/DeviceKind.h"

// The name of every device of the kind, in the system's order, verbatim (UTF-8) and with
// duplicates kept; empty when there is none or GStreamer cannot start. Any thread; probes the
// devices afresh and may block while a sound server answers.
std::vector<std::string> ListDevices(DeviceKind kind);
