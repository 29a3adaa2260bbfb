#pragma once
#include <string>

#include "platform/Com.h"
#include "platform/WindowHandle.h"

namespace media {

class Filter;

// The property pages of a capture device: a modal dialog titled `caption`, above the window
// `parent` (0 for none), that lists the device's settings and lets the user change the ones
// the device allows to change now. OK applies the changes, Cancel drops them.
// GUI thread of the running Qt application; returns when the user closes the dialog, while
// the graph keeps running. E_NOINTERFACE for filters without pages, E_UNEXPECTED without a
// Qt application on this thread.
HRESULT ShowPropertyFrame(WindowHandle parent, const std::u16string& caption, Filter* filter);

}  // namespace media
