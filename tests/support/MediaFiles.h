#pragma once
// Test media files: a private temporary folder, and source files made with the
// ffmpeg tool (testsrc picture and a sine tone) of a chosen shape.
#include <string>

namespace media {

// A fresh folder under /tmp, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

struct SourceClip {
    int Width = 320;
    int Height = 240;
    int Rate = 25;
    double Seconds = 2;
    int SampleRate = 44100;
    int Channels = 2;    // 0: no sound stream
    double Amplitude = 0.125;  // of the 440 Hz sine
};

// Writes a lossless Matroska file (FFV1 video, PCM sound). False when the ffmpeg
// tool failed; its messages go to stderr.
bool MakeSourceFile(const std::string& path, const SourceClip& source);

}  // namespace media
