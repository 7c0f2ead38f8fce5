#pragma once
// Opens a media file with libavformat and reports what a test needs to know about
// it: streams, codecs, sizes, frame counts, durations; decodes video frames to BGRA
// and sound to floats. Shared by every test that checks a written file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVFrame;

namespace media {

struct StreamInfo {
    int Index = -1;
    std::string Kind;   // "video", "audio", "other"
    std::string Codec;  // FFmpeg codec name, e.g. "h264", "mpeg4", "aac"
    int Width = 0, Height = 0;  // video
    std::string PixelFormat;    // video, e.g. "yuv420p"
    int SampleRate = 0, Channels = 0;  // audio
    int64_t Packets = 0;        // counted by reading the whole file (video: frames)
    double Duration = 0;        // seconds, from the packets' timestamps (first pts to last pts + duration)
    double StartTime = 0;       // seconds, first packet's pts
    double AvgFrameRate = 0;    // video, as the container states it (0 when unknown)
    double RealFrameRate = 0;   // video, the rate every timestamp keeps to (libavformat's r_frame_rate)
    std::vector<double> KeyframeTimes;  // seconds, the pts of every packet flagged as a keyframe
};

struct MediaInfo {
    bool Opened = false;
    std::string Error;
    std::string Format;  // demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2", "avi"
    double Duration = 0;  // seconds, the container's own figure
    std::vector<StreamInfo> Streams;

    const StreamInfo* Video() const;
    const StreamInfo* Audio() const;
};

MediaInfo ProbeMedia(const std::string& path);

// An MP4 as a finished recording is: its index (moov) in front of the media, and
// no fragments (moof), which only a recording in progress or cut short has.
bool IsOrdinaryMp4(const std::string& path);

struct BgraFrame {
    int Width = 0, Height = 0;
    double Time = 0;           // seconds (pts)
    std::vector<uint8_t> Bits;  // Width * Height * 4, rows top to bottom, B G R A

    // Pixel (x, y) as B, G, R, A bytes.
    const uint8_t* At(int x, int y) const { return Bits.data() + (static_cast<size_t>(y) * Width + x) * 4; }
};

// Decodes every video frame (at most maxFrames, 0 = all) of the first video stream.
std::vector<BgraFrame> DecodeVideoFrames(const std::string& path, int maxFrames = 0);

struct AudioSamples {
    int SampleRate = 0;
    int Channels = 0;
    double StartTime = 0;  // seconds (first frame's pts)
    std::vector<std::vector<float>> Planes;  // one vector per channel

    double Rms(int channel, size_t from = 0, size_t count = SIZE_MAX) const;
};

// Decodes the first audio stream completely to planar floats.
AudioSamples DecodeAudio(const std::string& path);

// The one decoding loop of the file readers above, for a test that reads a stream
// its own way: decodes stream `index` of an opened file from where the reading
// stands and hands each frame to `onFrame`, which returns false to stop. False
// when the stream has no decoder that opens.
bool DecodeStreamFrames(AVFormatContext* in, int index, const std::function<bool(AVFrame*)>& onFrame);

// What mpv, a player users have, makes of a file played through at full speed
// without a screen or a sound card.
struct PlayerReport {
    bool Played = false;  // to the end of the file, picture and sound, in step
    std::string Output;   // mpv's own words, for failure messages
};
PlayerReport PlayInMpv(const std::string& path);

}  // namespace media
