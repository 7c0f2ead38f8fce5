#pragma once
// The AVClass that a context of ours (the capture device, a filter of ours, the
// filter stage's context) hands to FFmpeg: what av_log names in its lines and
// av_opt walks for options. FFmpeg reads every field, so a class spelled out by
// hand is a dozen lines of which only the name, the category, the options and
// the item name ever differ; this is the one place that spells them out.
// constexpr, so a class made here is constant-initialised (a device's format and
// a filter's descriptor point at it from other static tables).
extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

namespace encoder {

// `options` ends with an all-zero entry (null for a context without options);
// `item_name` names the context in a log line (by default the class name).
constexpr AVClass MakeAVClass(const char* name, AVClassCategory category, const AVOption* options = nullptr,
                              const char* (*item_name)(void* ctx) = av_default_item_name) {
    return AVClass{
        .class_name = name,
        .item_name = item_name,
        .option = options,
        .version = LIBAVUTIL_VERSION_INT,
        .log_level_offset_offset = 0,
        .parent_log_context_offset = 0,
        .category = category,
        .get_category = nullptr,
        .query_ranges = nullptr,
        .child_next = nullptr,
        .child_class_iterate = nullptr,
    };
}

}  // namespace encoder
