#include "recording/RecordingProfile.h"

#include <cstdint>
#include <cstdio>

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

bool SoundOn(const TOptions& settings) { return settings.AllowAudio == "1"; }

// A gain in percent as the volume filter's factor: 80 -> "0.80".
std::string GainFactor(int percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", percent / 100.0);
    return text;
}

// Each input through its own gain into [<prefix>0] and [<prefix>1].
std::string GainChains(const TOptions& settings, const char* prefix) {
    return "[0:a:0]volume=" + GainFactor(settings.AudioGain) + "[" + prefix + "0];[0:a:1]volume=" +
           GainFactor(settings.AudioGain2) + "[" + prefix + "1]";
}

}  // namespace

std::string QuotedOptionWord(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\r\n'\"\\") == std::string::npos) return word;
    // Inside single quotes everything is literal; a single quote itself closes
    // the quoted part, comes escaped, and a new quoted part opens.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string SoundSourceOptions(const TOptions& settings) {
    if (!SoundOn(settings)) return {};
    std::string text;
    if (!settings.AudioSource.empty()) text += " -audio_source " + QuotedOptionWord(settings.AudioSource);
    if (!settings.AudioSource2.empty()) text += " -audio_source2 " + QuotedOptionWord(settings.AudioSource2);
    return text;
}

std::string SoundMixOptions(const TOptions& settings, bool isAvi) {
    if (!SoundOn(settings)) return {};
    if (settings.AudioSource2.empty()) {
        if (settings.AudioGain == 100) return {};
        return " -af volume=" + GainFactor(settings.AudioGain);
    }
    // AVI players take one sound track: two inputs are always mixed there.
    if (base::SameText(settings.AudioTracks, "separate") && !isAvi)
        return " -filter_complex \"" + GainChains(settings, "t") + "\" -map 0:v -map [t0] -map [t1]";
    // normalize=0 keeps each input at its own level; the limiter (no auto level,
    // no look-ahead delay) only catches the peaks where both are loud at once.
    return " -filter_complex \"" + GainChains(settings, "s") +
           ";[s0][s1]amix=inputs=2:normalize=0:duration=longest,alimiter=limit=1:level=0:latency=1[mix]\""
           " -map 0:v -map [mix]";
}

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
    options.Options = text + SoundSourceOptions(settings);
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
    options.Options += SoundMixOptions(settings, IsPowerPointPreset(settings.Present));
}

}  // namespace recording
