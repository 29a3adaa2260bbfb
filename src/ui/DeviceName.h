#pragma once
#include <QString>

#include "shared/StreamSettings.h"

// Copies a device list item's text into a record's name field: at most 259 UTF-16 units and the
// terminator, cut before a character that would not fit whole (never half a surrogate pair); an
// empty text is stored as "?".
void CopyDeviceName(const QString& text, char16_t (&field)[kDeviceNameUnits]);
