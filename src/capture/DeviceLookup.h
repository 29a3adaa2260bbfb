#pragma once
// Walking the devices, finding one by name and putting it into a pipeline, for the capture
// classes' own .cpp files.
#include <functional>
#include <string>

#include "capture/DeviceKind.h"
#include "platform/Expected.h"
#include "platform/gst/GstPtr.h"
#include "platform/gst/Pipeline.h"

namespace capture_detail {

// Answers true to end the walk.
using DeviceVisitor = std::function<bool(GstDevice* device, const char* name)>;

// Calls visit for each named device of the kind in the system's order until it answers true;
// calls nothing when GStreamer cannot start. Any thread; probes the devices afresh and may
// block while a sound server answers.
void ForEachDevice(DeviceKind kind, const DeviceVisitor& visit);

// The first device of the kind whose name equals `name` (whole string, case-sensitive); null
// when none does. Only the first counts, whether or not it can be used. Any thread; may block
// while a sound server answers.
media::GstPtr<GstDevice> FindDevice(DeviceKind kind, const std::string& name);

struct AddedDevice {
    GstElement* element = nullptr;   // owned by the pipeline
    media::GstPtr<GstCaps> offered;  // what it can deliver
};

// Finds the device and adds its element to the pipeline. Fails at "find the microphone" (or
// camera) when there is none of the name or it cannot be opened.
Expected<AddedDevice> AddDevice(media::Pipeline& pipeline, DeviceKind kind,
                                const std::string& name);

}  // namespace capture_detail
