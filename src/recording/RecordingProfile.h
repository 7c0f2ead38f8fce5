#pragma once
// The recording profile: the two option strings (ffmpeg command-line syntax) that
// describe a recording to the encoder component, built afresh for every recording
// from the settings and the recorded region. Plain functions; no state.
#include <cstdint>
#include <string>

#include "encoder/EncoderTypes.h"
#include "base/Rect.h"

class TOptions;

namespace recording {

// "Is there an encoder of this name in the loaded FFmpeg libraries?" Asked afresh on
// every call, never cached. The default asks avcodec_find_encoder_by_name.
using TEncoderExists = bool (*)(const char* name);
bool FFmpegHasEncoder(const char* name);

// Sets options.Options to the input string for region, and *pauseFlag to 0; the
// flag's address goes into the string as the device's pause pointer.
void BuildInputOptions(TInputOptions& options, const TOptions& settings, const base::TRect& region, int32_t* pauseFlag);
// Sets options.VideoOutputHook and options.Options (region gives the size text).
void BuildOutputOptions(TOutputOptions& options, const TOptions& settings, const base::TRect& region,
                        TEncoderExists encoderExists = &FFmpegHasEncoder);
// Appends " -c:a libfaac" when that encoder exists, else " -c:a aac -strict experimental".
void AppendAudioCodec(TOutputOptions& options, TEncoderExists encoderExists = &FFmpegHasEncoder);

// The sound inputs' part of the input string: " -audio_source NAME" when a source
// is chosen, " -audio_source2 NAME" when a second one is; "" for the default source
// alone. Sound off: "".
std::string SoundSourceOptions(const TOptions& settings);
// The sound's part of the output string. With a second source, the graph that
// mixes both (each at its gain, summed, held below full scale) or, with
// AudioTracks "separate" and not isAvi, keeps each as a track of its own; with one
// source at a gain other than 100, " -af volume=G". Otherwise "".
std::string SoundMixOptions(const TOptions& settings, bool isAvi);
// A word as the encoder's option tokenizer gives it back unchanged: as it is when
// it holds no blank, quote or backslash, else in single quotes.
std::string QuotedOptionWord(const std::string& word);

// The input name for AddTask: "video=0:audio=-1" with sound, "video=0" without.
std::string InputDeviceName(const TOptions& settings);
// True when settings.Present names the "PowerPoint" preset (AVI output).
bool IsPowerPointPreset(const std::string& present);

}  // namespace recording
