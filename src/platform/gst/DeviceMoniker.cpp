/*
 * Wraps one GstDevice reference per moniker: its display name is returned as UTF-16, and
 * BindToObject creates the device's source element and records what it can deliver in a device
 * FilterState. EnumerateDevices maps a category id to a GStreamer device class, probes a monitor
 * once and hands each found device's reference to a new moniker.
 */
#include "platform/gst/DeviceMoniker.h"

#include <utility>

#include "platform/gst/Filter.h"
#include "platform/gst/MediaInternal.h"

namespace media {

DeviceMoniker::DeviceMoniker(GstDevice* device) : device_(device) {}

DeviceMoniker::~DeviceMoniker() {
    // A moved-from moniker holds null and releases nothing.
    if (device_ != nullptr) gst_object_unref(device_);
}

DeviceMoniker::DeviceMoniker(DeviceMoniker&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)) {}

DeviceMoniker& DeviceMoniker::operator=(DeviceMoniker&& other) noexcept {
    // Swapping hands the old device to other, which releases it when destroyed.
    std::swap(device_, other.device_);
    return *this;
}

HRESULT DeviceMoniker::ReadFriendlyName(std::u16string* name) const {
    if (name == nullptr) return E_POINTER;
    // The display name string is owned here and freed on return.
    GstPtr<gchar> text(gst_device_get_display_name(device_));
    if (!text) return E_FAIL;
    *name = Utf16(text.get());
    return S_OK;
}

namespace {

// What the device can deliver: its announced capabilities, else what its source pad offers.
GstPtr<GstCaps> DeviceCaps(GstDevice* device, GstElement* element) {
    // Empty announced capabilities count as none and fall through to the pad query.
    GstPtr<GstCaps> caps = Adopt(gst_device_get_caps(device));
    if (caps && !gst_caps_is_empty(caps.get())) return caps;
    GstPtr<GstPad> pad = Adopt(gst_element_get_static_pad(element, "src"));
    // An element without a src pad gives null caps, which BindToObject reports as E_FAIL.
    return pad ? Adopt(gst_pad_query_caps(pad.get(), nullptr)) : nullptr;
}

}  // namespace

HRESULT DeviceMoniker::BindToObject(std::unique_ptr<Filter>* filter) const {
    if (filter == nullptr) return E_POINTER;
    filter->reset();
    auto state = std::make_shared<FilterState>();
    state->kind = FilterKind::Device;
    // The new element's reference is held by the filter state.
    state->element = SinkRef(gst_device_create_element(device_, nullptr));
    if (!state->element) return E_FAIL;
    state->deviceCaps = DeviceCaps(device_, state->element.get());
    if (!state->deviceCaps) return E_FAIL;
    *filter = std::make_unique<Filter>(std::move(state));
    return S_OK;
}

HRESULT EnumerateDevices(const GUID& category, std::vector<DeviceMoniker>* devices) {
    if (devices == nullptr) return E_POINTER;
    const char* classes = category == CLSID_VideoInputDeviceCategory   ? "Video/Source"
                          : category == CLSID_AudioInputDeviceCategory ? "Audio/Source"
                                                                       : nullptr;
    if (classes == nullptr) return E_INVALIDARG;
    if (!Initialize()) return E_NO_FRAMEWORK;
    // A monitor that is not started probes every provider once and keeps no thread.
    GstPtr<GstDeviceMonitor> monitor = SinkRef(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), classes, nullptr);
    GList* found = gst_device_monitor_get_devices(monitor.get());
    // Devices are appended after whatever the vector already holds; S_OK or S_FALSE reflects only
    // this call's probe.
    const bool any = found != nullptr;
    // Each list item's device reference passes to its moniker; g_list_free below frees only the
    // list nodes.
    for (GList* item = found; item != nullptr; item = item->next)
        devices->emplace_back(static_cast<GstDevice*>(item->data));
    g_list_free(found);
    return any ? S_OK : S_FALSE;
}

}  // namespace media
