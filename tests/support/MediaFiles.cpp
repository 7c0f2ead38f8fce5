/*
 * Makes temporary folders and builds test clips by putting together one ffmpeg command line and
 * running it through the shell.
 */
#include "support/MediaFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace media {

TempDir::TempDir() {
    char templ[] = "/tmp/vistrel-media-XXXXXX";
    if (const char* made = mkdtemp(templ)) FPath = made;
}

TempDir::~TempDir() {
    // With an error_code, a failed removal is reported there instead of thrown out of the
    // destructor.
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
}

bool MakeSourceFile(const std::string& path, const SourceClip& source) {
    // The path is produced by the tests themselves (TempDir); single quotes keep
    // the shell from reading anything in it.
    if (path.find('\'') != std::string::npos) return false;
    // The default clip gives testsrc=size=320x240:rate=25:duration=2.
    char video[200];
    std::snprintf(video, sizeof video, "testsrc=size=%dx%d:rate=%d:duration=%g", source.Width, source.Height, source.Rate,
                  source.Seconds);
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(video);
    if (source.Channels > 0) {
        char audio[200];
        std::snprintf(audio, sizeof audio, "aevalsrc=%g*sin(2*PI*440*t):s=%d:d=%g", source.Amplitude, source.SampleRate,
                      source.Seconds);
        // The sine expression contains parentheses and asterisks, which the shell would interpret
        // without the quotes.
        cmd += " -f lavfi -i '" + std::string(audio) + "' -ac " + std::to_string(source.Channels) + " -c:a pcm_s16le";
    }
    cmd += " -c:v ffv1 '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace media
