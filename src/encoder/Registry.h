#pragma once
// The encoder component's own registries of input devices and video filters.
// FFmpeg 5 has no public way to add formats or filters to its lists, so names
// given to "-f" and to filter graphs are looked up here first, then in FFmpeg.
// All functions are thread-safe; registering the same name twice keeps the first.
struct AVInputFormat;
struct AVFilter;

namespace encoder {

// Returns false when another device already holds the name.
bool RegisterInputDevice(const AVInputFormat* format);
const AVInputFormat* FindInputDevice(const char* name);

bool RegisterVideoFilter(const AVFilter* filter);
const AVFilter* FindVideoFilter(const char* name);

}  // namespace encoder
