#include "recording/RecordingProfile.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/Text.h"
#include "settings/Options.h"

namespace recording {
namespace {

struct TVideoQuality {
    const char* frameRate;
    const char* bitRate;
};

TVideoQuality VideoQualityOf(const TOptions& settings) {
    const std::string quality = base::Lower(settings.VideoQuality);
    if (quality == "low quality") return {"25", "1800k"};
    if (quality == "best quality") return {"40", "5000k"};
    // The normal rate really is 29.95, not NTSC's 29.97.
    return {"29.95", "2500k"};
}

const char* SampleRateOf(const TOptions& settings) {
    const std::string quality = base::Lower(settings.AudioQuality);
    if (quality == "low quality") return "8000";
    if (quality == "best quality") return "44100";
    return "11025";
}

std::string SizeText(const base::TRect& region) {
    return std::to_string(region.width) + "x" + std::to_string(region.height);
}

}  // namespace

bool FFmpegHasEncoder(const char* name) { return avcodec_find_encoder_by_name(name) != nullptr; }

bool IsPowerPointPreset(const std::string& present) { return base::SameText(present, "PowerPoint"); }

std::string InputDeviceName(const TOptions& settings) {
    return settings.AllowAudio == "1" ? "video=0:audio=-1" : "video=0";
}

void BuildInputOptions(TInputOptions& options, const TOptions& settings, const base::TRect& region, int32_t* pauseFlag) {
    const TVideoQuality video = VideoQualityOf(settings);
    const char* sampleRate = SampleRateOf(settings);
    const char* channels = settings.AuduioChannel.find('1') != std::string::npos ? "1" : "2";

    if (pauseFlag) *pauseFlag = 0;

    std::string flags = settings.UseWindowDC == "0" ? "+client" : "-client";
    // Never the device's flashing border: the program's own frame
    // already marks the region. Other openers of the device get it by default.
    flags += "-showframe";
    flags += settings.HideMouse == "0" ? "+cursor" : "-cursor";

    // The device reads the flag through this address; it takes a whole 64-bit
    // pointer, written as a signed decimal number (0 would mean "no flag").
    const long long pausePointer = static_cast<long long>(reinterpret_cast<intptr_t>(pauseFlag));

    std::string text = " -f gdicapture ";
    text += " -pause_pointer " + std::to_string(pausePointer);
    text += " -capture_flags " + flags;
    text += " -capture_offset " + std::to_string(region.x) + "," + std::to_string(region.y);
    text += " -s " + std::to_string(region.width) + "," + std::to_string(region.height);
    text += std::string(" -r ") + video.frameRate;
    text += std::string(" -b ") + video.bitRate;
    text += " -qscale 6";
    if (settings.AllowAudio == "1") {
        text += std::string(" -ar ") + sampleRate;
        text += std::string(" -ac ") + channels;
        text += " -sample_fmt s16 ";
    }
    options.Options = text;
}

void AppendAudioCodec(TOutputOptions& options, TEncoderExists encoderExists) {
    if (encoderExists && encoderExists("libfaac"))
        options.Options += " -c:a libfaac";
    else
        options.Options += " -c:a aac -strict experimental";
}

void BuildOutputOptions(TOutputOptions& options, const TOptions& settings, const base::TRect& region,
                        TEncoderExists encoderExists) {
    options.VideoOutputHook = true;
    const std::string size = SizeText(region);
    const std::string bitRate = VideoQualityOf(settings).bitRate;

    options.Options = "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v " + bitRate;
    AppendAudioCodec(options, encoderExists);
    options.Options += " -s " + size;

    struct TPreset {
        const char* name;
        const char* head;  // before the bit rate
        const char* tail;  // after the bit rate, before the audio codec
        bool appendSize;   // " -s <region size>" after the audio codec
    };
    static const TPreset kPresets[] = {
        {"YouTube(360P)", "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v ", " -b:a 128k -threads 4 -c:v libx264 -s 640x360", false},
        {"YouTube(480P)", "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v ", " -b:a 128k -threads 4 -c:v libx264 -s 854x480", false},
        {"YouTube(720P)", "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v ", " -b:a 128k -threads 4 -c:v libx264 -s 1280x720", false},
        {"PowerPoint", "-vol 300  -ac 2 -ar 48000 -b:v ", " -b:a 128k  -c:v mpeg4", true},
        {"iPad", "-ac 2 -ar 48000 -b:v ", " -b:a 128k -threads 4 -c:v libx264 -s 1280x720", false},
        {"iPhone", "-ac 2 -ar 48000 -b:v ", " -b:a 128k -threads 4 -c:v libx264 -s 1280x720", false},
    };
    for (const TPreset& preset : kPresets) {
        if (!base::SameText(settings.Present, preset.name)) continue;
        options.Options = std::string(preset.head) + bitRate + preset.tail;
        AppendAudioCodec(options, encoderExists);
        if (preset.appendSize) options.Options += " -s " + size;
        break;
    }
}

}  // namespace recording
