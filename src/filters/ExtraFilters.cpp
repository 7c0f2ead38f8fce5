// The program's filters as the registry takes them, in one list: each kind's
// planes and transform live in its own file, its names and registration here.
#include "filters/ExtraFilters.h"

#include "filters/TwoValueFilter.h"

namespace filters {
namespace {

constinit const TTwoValueFilter kNativeEq("nativeeq", "Software video equalizer(brightness and contrast)",
                                          TwoValueInitOf<kEq>);
constinit const TTwoValueFilter kNativeHue("nativehue", "Software video equalizer(hue and saturation)",
                                           TwoValueInitOf<kHue>);

}  // namespace
}  // namespace filters

bool RegisterNativeEqFilter(bool AQuiet) { return filters::RegisterTwoValueFilter(filters::kNativeEq, AQuiet); }
bool RegisterNativeHueFilter(bool AQuiet) { return filters::RegisterTwoValueFilter(filters::kNativeHue, AQuiet); }
