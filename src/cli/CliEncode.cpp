#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "app/ScreenCastSession.h"
#include "capture/CaptureDevice.h"
#include "cli/CliCommands.h"
#include "encoder/FFEncoder.h"
#include "filters/ExtraFilters.h"
#include "platform/Folders.h"
#include "platform/ScreenCastPermission.h"
#include "platform/StopSignals.h"

namespace cli {
namespace {

// A path as the input names it: FFmpeg's "file:" prefix names the same file.
std::string LocalPath(const std::string& name) {
    return name.rfind("file:", 0) == 0 ? name.substr(5) : name;
}

// Whether writing `output` would write over the input `input`. An existing output
// is the input when it is the same file on the same device (through "./", a
// symbolic or a hard link alike); one that does not exist yet is compared by its
// normalised path, which still catches an input that cannot be looked at.
bool OutputIsInput(const std::string& input, const std::string& output) {
    namespace fs = std::filesystem;
    const std::string in = LocalPath(input), out = LocalPath(output);
    struct stat inStat {}, outStat {};
    if (::stat(out.c_str(), &outStat) == 0)
        return ::stat(in.c_str(), &inStat) == 0 && inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino;
    std::error_code ec1, ec2;
    const fs::path a = fs::weakly_canonical(fs::absolute(in, ec1), ec1);
    const fs::path b = fs::weakly_canonical(fs::absolute(out, ec2), ec2);
    return !ec1 && !ec2 && a == b;
}

}  // namespace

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

int RunEncode(const TCliArguments& arguments, screencast::TRestoreTokenFile& token) {
    const TEncodeArguments& words = arguments.encode;
    // Refused before anything opens: writing the output would replace the very
    // file being read, and the run would encode its own ruins.
    if (OutputIsInput(words.input, words.output)) {
        std::cerr << "vistrel-cli: \"" << words.output << "\" is both the input and the output; nothing was written"
                  << std::endl;
        return 1;
    }
    TFFEncoder encoder;
    if (!StartEncoderLibraries(encoder)) return 1;
    auto fail = [&](const std::string& text) {
        // A capture input the user did not allow to share the screen: said as it is.
        std::cerr << "vistrel-cli: " << (screencast::IsScreenSharingRefusal(text) ? platform::kScreenSharingRefused : text)
                  << std::endl;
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
    // A capture device among the inputs has made its grab by now.
    KeepScreenCastToken(token);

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
