#pragma once
#include <string>

#include "ui/HeadlessOptions.h"

class TForm1;

// Sets a window's controls from the options, as a user would before pressing Start. False with a
// message when a named device is not in its list. UI thread.
bool ApplyHeadlessOptions(const HeadlessOptions& options, TForm1* form, std::string* error);

// Runs one stream without showing the window: starts it as the Start button does, prints its
// address on standard output, and stops it as the Stop button does on SIGINT or SIGTERM.
// Needs the application object. Returns the process's exit status: 0 after a clean stop, 1 when
// the run could not start, 2 for an unknown device name.
int RunHeadless(const HeadlessOptions& options);

// Prints the cameras and microphones, one name a line under a heading each. Returns 0.
int ListDevicesToStdout();
