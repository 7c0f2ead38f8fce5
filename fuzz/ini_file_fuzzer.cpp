// The INI reader and writer on arbitrary file content, and the command line's
// reading of an options file: no crash, and a value written is the value read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "FuzzScratchFile.h"
#include "cli/CliCommands.h"
#include "settings/IniFile.h"
#include "settings/Options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::ScratchFile scratch("ini");
    const std::string& path = scratch.Path();
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(32);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string content = input.ConsumeRemainingBytesAsString();
    if (!fuzzsupport::WriteScratch(path, content)) std::abort();

    settings::TIniFile ini(path);
    ini.ReadString(section, key, "");
    ini.ReadString("Options", "outputfolder", "");
    TOptions options;
    std::string error;
    cli::LoadSettingsFile(path, options, error);

    // Names the program itself uses, so the round trip holds whatever the file held.
    const std::string written = "fuzzed value";
    if (!ini.WriteString("Options", "videoquality", written)) std::abort();
    if (ini.ReadString("Options", "videoquality", "") != written) std::abort();
    return 0;
}
