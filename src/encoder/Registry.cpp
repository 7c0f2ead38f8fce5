#include "encoder/Registry.h"

#include "encoder/NativeVideoFilter.h"

#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace encoder {
namespace {

std::mutex gRegistryMutex;

struct Device {
    const AVInputFormat* format;
    TInputDeviceTraits traits;
    const char* Name() const { return format->name; }
};
struct Filter {
    const NativeVideoFilter* filter;
    const char* Name() const { return filter->name; }
};

// Lists rather than maps: a handful of entries, looked up once per recording.
std::vector<Device>& Devices() {
    static std::vector<Device> devices;
    return devices;
}
std::vector<Filter>& Filters() {
    static std::vector<Filter> filters;
    return filters;
}

template <typename T>
const T* FindByName(const std::vector<T>& list, const char* name) {
    if (!name) return nullptr;
    for (const T& item : list)
        if (item.Name() && std::strcmp(item.Name(), name) == 0) return &item;
    return nullptr;
}

}  // namespace

bool RegisterInputDevice(const AVInputFormat* format, const TInputDeviceTraits& traits) {
    if (!format || !format->name) return false;
    std::lock_guard lock(gRegistryMutex);
    if (FindByName(Devices(), format->name)) return false;
    Devices().push_back({format, traits});
    return true;
}

const AVInputFormat* FindInputDevice(const char* name, TInputDeviceTraits* traits) {
    std::lock_guard lock(gRegistryMutex);
    const Device* device = FindByName(Devices(), name);
    if (!device) return nullptr;
    if (traits) *traits = device->traits;
    return device->format;
}

bool RegisterVideoFilter(const NativeVideoFilter* filter) {
    if (!filter || !filter->name) return false;
    std::lock_guard lock(gRegistryMutex);
    if (FindByName(Filters(), filter->name)) return false;
    Filters().push_back({filter});
    return true;
}

const NativeVideoFilter* FindVideoFilter(const char* name) {
    std::lock_guard lock(gRegistryMutex);
    const Filter* found = FindByName(Filters(), name);
    return found ? found->filter : nullptr;
}

}  // namespace encoder
