#pragma once
#include <string>

#include "engine/RunConfig.h"
#include "ui/HeadlessOptions.h"

// The configuration of a Start with the defaults changed by these options, without any window.
// Device names are looked up in the device catalogue; false with a message when a named device
// is not there. The camera's window is left to the caller.
bool HeadlessConfig(const HeadlessOptions& options, RunConfig* config, std::string* error);

// Runs one stream without any window or widget: starts a run, prints its address on standard
// output, and stops it on SIGINT or SIGTERM. Needs an X display for the screen (and, with a
// camera, for the camera's window) but no Qt application. Returns the process's exit status: 0
// after a clean stop, 1 when the run could not start, 2 for an unknown device name.
int RunHeadless(const HeadlessOptions& options);

// Prints the cameras and microphones, one name a line under a heading each. Returns 0.
int ListDevicesToStdout();
