#pragma once
// The media framework as the capture tests see it: the test devices plugged in, a private
// plugin registry, no sound server started behind a test's back, and a count of every GLib
// warning or critical the framework prints. Register it once per test program.
#include <string>
#include <vector>

namespace capture_test {

// realSoundDevices false: the machine's sound server is out of reach, so on a machine without
// sound cards and cameras (CI) device lists are exactly what a test plugs in.
void RegisterMediaEnvironment(bool realSoundDevices);

// One line of the test device list: class ("Audio/Source", "Video/Source"), display name,
// the caps the device offers and the element description that makes it.
std::string DeviceLine(const std::string& deviceClass, const std::string& name,
                       const std::string& caps, const std::string& element);
// Plugs in exactly these test devices (none for an empty list) until the next call.
void SetTestDevices(const std::vector<std::string>& lines);
// Back to the default "Test Camera" and "Test Microphone".
void DefaultTestDevices();

// The stereo 8 kHz format the microphone graph asks for, as caps.
constexpr const char* kStereo8k =
    "audio/x-raw,format=S16LE,layout=interleaved,rate=8000,channels=2";

// GLib warnings and criticals printed since the program started.
int GLibWarnings();

}  // namespace capture_test
