#pragma once
#include <QString>
#include <string>

// The longest device name a run takes, in UTF-16 units with the terminator.
constexpr int kDeviceNameUnits = 260;

// Copies a device list item's text into a name field: at most 259 UTF-16 units and the
// terminator, cut before a character that would not fit whole (never half a surrogate pair); an
// empty text is stored as "?".
void CopyDeviceName(const QString& text, char16_t (&field)[kDeviceNameUnits]);

// A device list item's text as a run configuration names the device: cut as CopyDeviceName
// cuts it, in UTF-8.
std::string DeviceChoiceName(const QString& text);
