#include "encoder/Registry.h"

#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

namespace encoder {
namespace {

std::mutex gRegistryMutex;

// Lists rather than maps: a handful of entries, looked up once per recording.
std::vector<const AVInputFormat*>& Devices() {
    static std::vector<const AVInputFormat*> devices;
    return devices;
}
std::vector<TInputDeviceTraits>& DeviceTraits() {  // parallel to Devices()
    static std::vector<TInputDeviceTraits> traits;
    return traits;
}
std::vector<const AVFilter*>& Filters() {
    static std::vector<const AVFilter*> filters;
    return filters;
}

template <typename T>
const T* FindByName(const std::vector<const T*>& list, const char* name) {
    if (!name) return nullptr;
    for (const T* item : list)
        if (item->name && std::strcmp(item->name, name) == 0) return item;
    return nullptr;
}

}  // namespace

bool RegisterInputDevice(const AVInputFormat* format, const TInputDeviceTraits& traits) {
    if (!format || !format->name) return false;
    std::lock_guard lock(gRegistryMutex);
    if (FindByName(Devices(), format->name)) return false;
    Devices().push_back(format);
    DeviceTraits().push_back(traits);
    return true;
}

const AVInputFormat* FindInputDevice(const char* name, TInputDeviceTraits* traits) {
    std::lock_guard lock(gRegistryMutex);
    const AVInputFormat* format = FindByName(Devices(), name);
    if (format && traits) {
        for (size_t i = 0; i < Devices().size(); ++i)
            if (Devices()[i] == format) *traits = DeviceTraits()[i];
    }
    return format;
}

bool RegisterVideoFilter(const AVFilter* filter) {
    if (!filter || !filter->name) return false;
    std::lock_guard lock(gRegistryMutex);
    if (FindByName(Filters(), filter->name)) return false;
    Filters().push_back(filter);
    return true;
}

const AVFilter* FindVideoFilter(const char* name) {
    std::lock_guard lock(gRegistryMutex);
    return FindByName(Filters(), name);
}

}  // namespace encoder
