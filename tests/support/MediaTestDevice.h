#pragma once
// A live input device for tests, registered in the encoder component's registry
// under the name "vistrel_test_live". It produces frames and sound on the wall
// clock, as a capture device does, so pause and timing have meaning:
//   video: BGRA frames of video_size at framerate; every pixel is bright (200) in
//          the even half-seconds since the first read and dark (40) in the odd ones;
//   audio: s16 sine of 440 Hz, loud (0.5) in the bright half-seconds, quiet (0.05)
//          in the dark ones, in 20 ms packets.
// With "-repeats 1" every frame but the first of a half-second is marked as a
// repeat, as the capture device marks a still screen's.
// Timestamps are microseconds since the first read. The input name is parsed like
// the capture device's: "video=..." gives a video stream, "audio=..." a sound stream.
// It declares the capture device's option names too, and keeps what it received,
// so a test can see which options reached the device and under which names.
#include <cstdint>
#include <string>

namespace media {

inline constexpr const char* kTestDeviceName = "vistrel_test_live";

// Registers the device once; safe to call from every test.
void RegisterTestDevice();

struct TestDeviceOptions {
    std::string video_size, framerate, capture_offset, sample_fmt;
    int64_t pause_pointer = 0;
    int capture_flags = 0, sample_rate = 0, channels = 0, wavebufsize = 0, fail_after = 0;
    std::string input_name;
};

// What the most recent open of the device received.
TestDeviceOptions LastTestDeviceOptions();

// Which half-second phase a time falls into: true = bright / loud.
inline bool TestDeviceBrightPhase(int64_t microseconds) { return (microseconds / 500000) % 2 == 0; }

}  // namespace media
