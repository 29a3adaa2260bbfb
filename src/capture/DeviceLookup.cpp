/*
 * Walks the GStreamer devices of one kind, picks the first whose display name matches, and turns
 * it into an element inside a pipeline. ForEachDevice is the one walk over the devices. FindDevice
 * stops that walk at the first name that matches and keeps its own reference to the device.
 * AddDevice builds on FindDevice: it makes the element, takes the element's capabilities and adds
 * it to the pipeline. Its failures are reported under the step "find the camera" or "find the
 * microphone".
 */
#include "capture/DeviceLookup.h"

using media::GstPtr;

namespace {

// What the device can deliver: its announced capabilities, else what its source pad offers.
GstPtr<GstCaps> DeviceCaps(GstDevice* device, GstElement* element) {
    GstPtr<GstCaps> caps = media::Adopt(gst_device_get_caps(device));
    // An empty caps set counts as no answer, so the pad is asked in that case too.
    if (caps && !gst_caps_is_empty(caps.get())) return caps;
    GstPtr<GstPad> pad = media::Adopt(gst_element_get_static_pad(element, "src"));
    // Null when the element has no static pad named src.
    return pad ? media::Adopt(gst_pad_query_caps(pad.get(), nullptr)) : nullptr;
}

}  // namespace

namespace capture_detail {

void ForEachDevice(DeviceKind kind, const DeviceVisitor& visit) {
    if (!media::InitializeGst()) return;
    // A monitor that is not started probes every provider once and keeps no thread.
    GstPtr<GstDeviceMonitor> monitor = media::SinkRef(gst_device_monitor_new());
    gst_device_monitor_add_filter(
        monitor.get(), kind == DeviceKind::Camera ? "Video/Source" : "Audio/Source", nullptr);
    GList* found = gst_device_monitor_get_devices(monitor.get());
    bool done = false;
    for (GList* item = found; item != nullptr; item = item->next) {
        // Every listed device is ours to release, also after the walk has ended.
        GstPtr<GstDevice> device = media::Adopt(static_cast<GstDevice*>(item->data));
        if (done) continue;
        GstPtr<gchar> name(gst_device_get_display_name(device.get()));
        // A device with no display name is skipped and never reaches the visitor.
        if (name) done = visit(device.get(), name.get());
    }
    g_list_free(found);
}

GstPtr<GstDevice> FindDevice(DeviceKind kind, const std::string& name) {
    GstPtr<GstDevice> match;
    ForEachDevice(kind, [&](GstDevice* device, const char* deviceName) {
        if (name != deviceName) return false;
        // A new reference, because ForEachDevice drops its own references to every listed device
        // when the walk ends.
        match = media::NewRef(device);
        return true;
    });
    return match;
}

Expected<AddedDevice> AddDevice(media::Pipeline& pipeline, DeviceKind kind,
                                const std::string& name) {
    const std::string what = kind == DeviceKind::Camera ? "camera" : "microphone";
    const std::string step = "find the " + what;
    GstPtr<GstDevice> device = FindDevice(kind, name);
    if (!device) return Failure{step, "no " + what + " of that name is connected"};
    GstPtr<GstElement> made = media::SinkRef(gst_device_create_element(device.get(), nullptr));
    AddedDevice added;
    if (made) added.offered = DeviceCaps(device.get(), made.get());
    // A missing element, missing caps or a refused Add all give the same failure; the pipeline's
    // first error is used as the reason when it has one.
    if (!made || !added.offered || !pipeline.Add(made.get())) {
        const std::string said = pipeline.FirstError();
        return Failure{step, said.empty() ? "the device cannot be opened" : said};
    }
    added.element = made.get();
    return added;
}

}  // namespace capture_detail
