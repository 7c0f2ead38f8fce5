#pragma once
// What a run does with damaged input, as the ffmpeg tool does it: a packet the
// decoder refuses is skipped and told about; a file whose demuxer fails part-way
// ends there, and what came before is finished into the output; the run fails only
// when most of what the decoders were given was damaged (ffmpeg's -max_error_rate).
// A capture device is not a file: its read errors are its own failures (a lost
// sound server, a dead display) and still end the recording (Pipeline::Loop).
// Threads: worker thread only (one run).
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace encoder {

// An input time for messages, in seconds from the start the file states: "1.240 s";
// "an unknown time" when there is none.
std::string InputTimeText(const AVFormatContext* input, int64_t us);

// One stream's decoding, counted: the frames that came out and the errors. An error
// is logged at once the first time, then at most once every few seconds of input
// with how many came between, so that a damaged stretch is a line, not one per packet.
class DecodeErrorLog {
public:
    DecodeErrorLog(const AVFormatContext* input, int streamIndex, const char* kind);

    void Decoded() { ++FFrames; }
    // `inputUs`: the damaged packet's input time, AV_NOPTS_VALUE when unknown.
    void Failed(int64_t inputUs, const std::string& why);
    // The closing line of a stream that had more than one error.
    void LogSummary() const;

    int64_t Frames() const { return FFrames; }
    int64_t Errors() const { return FErrors; }

private:
    std::string StreamText() const;

    const AVFormatContext* FInput;
    int FStreamIndex;
    const char* FKind;
    int64_t FFrames = 0;
    int64_t FErrors = 0;
    int64_t FFirstUs = AV_NOPTS_VALUE, FLastUs = AV_NOPTS_VALUE;
    int64_t FLoggedUs = AV_NOPTS_VALUE;  // input time of the last error logged
    int64_t FUntold = 0;                  // errors since then that were only counted
};

// The user's message when most of the input could not be decoded (more than
// ffmpeg's default share of two errors in three decoder results); empty otherwise.
std::string TooMuchDamage(const std::string& inputName, int64_t frames, int64_t errors);

// A failed read of a file: true when the data is to blame (the input then ends
// there, as with ffmpeg), false for a failure of the system itself (memory, the disk).
bool IsDamagedData(int readError);

}  // namespace encoder
