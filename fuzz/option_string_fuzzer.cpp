// The ffmpeg-style option strings of the input and the output side.
#include <cstdlib>
#include <string>

#include "encoder/OptionString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    encoder::InputOptionSet input;
    if (!encoder::ParseInputOptions(text, input, error) && error.empty()) std::abort();
    error.clear();
    encoder::OutputOptionSet output;
    if (encoder::ParseOutputOptions(text, output, error)) {
        // What the parser accepts, the encoder set-up may rely on.
        if (output.Width < 0 || output.Height < 0 || output.Channels < 0 || output.SampleRate < 0) std::abort();
        if (output.VideoBitRate < 0 || output.AudioBitRate < 0 || output.RateDen <= 0) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
