#pragma once
// The encoder component's own registries of input devices and video filters.
// FFmpeg 5 has no public way to add formats or filters to its lists, so names
// given to "-f" and in "-vf" chains are looked up here first, then in FFmpeg.
// All functions are thread-safe; registering the same name twice keeps the first.
struct AVInputFormat;

namespace encoder {

struct NativeVideoFilter;

// What the encoder must know of a device beyond what FFmpeg's structures say.
struct TInputDeviceTraits {
    // An audio packet's timestamp marks the end of its samples (the moment the
    // block completed), not the first sample as FFmpeg's convention has it; the
    // packet's duration leads back to the start.
    bool AudioStampedAtEnd = false;
    // The device records sound from its open on, before the first frame, so the
    // sound never begins after the picture.
    bool AudioBeforeFirstFrame = false;
};

// A device's video packet that shows the same picture as the video packet before
// it (nothing on the screen changed): its payload is that packet's, shared, not
// copied. The encoder then leaves out the work the picture would cost again. A
// bit among AVPacket's flags that FFmpeg does not use; only the encoder reads it.
inline constexpr int kPacketFlagRepeat = 0x1000;

// Returns false when another device already holds the name.
bool RegisterInputDevice(const AVInputFormat* format, const TInputDeviceTraits& traits = {});
// The device of that name, or null; its traits go to *traits when given.
const AVInputFormat* FindInputDevice(const char* name, TInputDeviceTraits* traits = nullptr);

// Filters of our own, run by the "-vf" stage (NativeVideoFilter.h). Returns false
// when another filter already holds the name.
bool RegisterVideoFilter(const NativeVideoFilter* filter);
const NativeVideoFilter* FindVideoFilter(const char* name);

}  // namespace encoder
