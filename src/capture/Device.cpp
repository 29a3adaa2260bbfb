/*
 * Lists the names of one kind of device through the same enumeration that
 * CBaseCapture::AddDeviceFilter uses, appending only the names that can be read.
 */
#include "capture/Device.h"

#include "platform/gst/DeviceMoniker.h"
#include "platform/gst/Media.h"

int32_t CDevice::ListDevices(std::vector<std::u16string>* list, int32_t kind) {
    const GUID& category =
        kind == 0 ? media::CLSID_VideoInputDeviceCategory : media::CLSID_AudioInputDeviceCategory;
    std::vector<media::DeviceMoniker> devices;
    // Any answer but S_OK counts as no devices, and list is left untouched.
    if (media::EnumerateDevices(category, &devices) != S_OK) return 0;
    for (const media::DeviceMoniker& device : devices) {
        std::u16string name;
        if (device.ReadFriendlyName(&name) == S_OK && list != nullptr)
            list->push_back(std::move(name));
    }
    return 1;
}
