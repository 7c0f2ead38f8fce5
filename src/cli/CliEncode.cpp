#include <iostream>
#include <stdexcept>

#include "capture/CaptureDevice.h"
#include "cli/CliCommands.h"
#include "encoder/FFEncoder.h"
#include "filters/ExtraFilters.h"
#include "platform/Folders.h"
#include "platform/StopSignals.h"

namespace cli {

bool StartEncoderLibraries(TFFEncoder& encoder) {
    if (!encoder.AVLibLoaded() && !encoder.LoadAVLib(platform::ExecutableFolder() + "ffmpeglib")) {
        std::cerr << "vistrel-cli: " << encoder.LastErrMsg() << std::endl;
        return false;
    }
    gdicapture_register();
    try {
        RegisterNativeEqFilter(false);
        RegisterNativeHueFilter(false);
    } catch (const std::exception& e) {
        std::cerr << "vistrel-cli: " << e.what() << std::endl;
        return false;
    }
    return true;
}

int RunEncode(const TCliArguments& arguments) {
    const TEncodeArguments& words = arguments.encode;
    TFFEncoder encoder;
    if (!StartEncoderLibraries(encoder)) return 1;
    auto fail = [&](const std::string& text) {
        std::cerr << "vistrel-cli: " << text << std::endl;
        return 1;
    };

    TInputOptions input;
    InitInputOptions(input);
    input.Options = words.inputOptions;
    const int task = encoder.AddTask(words.input, input);
    if (task < 0) return fail(encoder.LastErrMsg());
    TOutputOptions output;
    InitOutputOptions(output);
    output.Options = words.outputOptions;
    if (encoder.SetOutput(task, words.output, output) < 0) return fail(encoder.LastErrMsg());

    bool failed = false;
    encoder.OnTerminate = [&](TFFEncoder*, const TTerminateInfo& info) { failed |= info.Exception; };
    std::string signalError;
    if (!platform::TStopSignals::Install(&signalError)) return fail(signalError);
    if (!encoder.Start(1)) return fail(encoder.LastErrMsg());

    // Events are delivered here, on this thread; a stop request finishes the file.
    while (encoder.WaitAndDeliverEvents(50)) {
        if (platform::TStopSignals::Requested()) {
            encoder.Stop(true);
            break;
        }
    }
    if (failed) return fail(encoder.LastErrMsg());
    std::cout << "Wrote " << words.output << std::endl;
    return 0;
}

}  // namespace cli
