#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/Com.h"
#include "platform/gst/Media.h"

typedef struct _GstDevice GstDevice;

namespace media {

class Filter;

// One capture device as the system lists it. Holds the device until destroyed.
class DeviceMoniker {
  public:
    explicit DeviceMoniker(GstDevice* device);  // takes over one reference
    ~DeviceMoniker();
    DeviceMoniker(DeviceMoniker&& other) noexcept;
    DeviceMoniker& operator=(DeviceMoniker&& other) noexcept;

    // The name users know the device by, verbatim; E_FAIL when it has none.
    HRESULT ReadFriendlyName(std::u16string* name) const;
    // A new source filter for the device, not yet in any graph.
    HRESULT BindToObject(std::unique_ptr<Filter>* filter) const;

  private:
    GstDevice* device_ = nullptr;
};

// The devices of a category (CLSID_VideoInputDeviceCategory, CLSID_AudioInputDeviceCategory), in
// the order the system lists them: S_OK with at least one device, S_FALSE when there is none,
// E_INVALIDARG for an unknown category, E_NO_FRAMEWORK without the framework. Probes the
// devices afresh on every call and may block while a sound server answers. Any thread.
HRESULT EnumerateDevices(const GUID& category, std::vector<DeviceMoniker>* devices);

}  // namespace media
