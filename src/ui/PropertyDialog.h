#pragma once
#include <QString>

#include "platform/WindowHandle.h"

typedef struct _GstElement GstElement;

// The settings of a capture device (Microphone::Device, CameraPreview::Device): a modal dialog
// titled `caption`, above the window `parent` (0 for none), that lists the device's properties
// and lets the user change the ones the device allows to change now. OK applies the changes,
// Cancel drops them. GUI thread of the running Qt application; returns when the user closes
// the dialog, while the device keeps streaming. False, showing nothing, without a device or
// without a Qt application on this thread.
bool ShowPropertyDialog(WindowHandle parent, const QString& caption, GstElement* device);
