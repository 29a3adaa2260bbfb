/*
 * Collects the name of each device of a kind, in the order ForEachDevice reports them.
 */
#include "capture/DeviceList.h"

#include "capture/DeviceLookup.h"

std::vector<std::string> ListDevices(DeviceKind kind) {
    std::vector<std::string> names;
    capture_detail::ForEachDevice(kind, [&](GstDevice*, const char* name) {
        names.emplace_back(name);
        return false;
    });
    return names;
}
