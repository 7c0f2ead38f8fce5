// The sound server's sources for the command line: the listing, and the check of
// the names a recording is to use before anything else opens.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "platform/AudioSources.h"
#include "platform/Platform.h"
#include "settings/Options.h"

namespace cli {
namespace {

struct TSourceListing {
    std::vector<platform::TAudioSourceInfo> sources;
    std::string defaultName;
};

// False after telling the user that there is no sound server to ask.
bool ListServerSources(TSourceListing& listing) {
    const std::unique_ptr<platform::IAudioSystem> sound = platform::MakeAudioSystem();
    std::string error;
    if (sound && sound->ListSources(&listing.sources, &listing.defaultName, &error)) return true;
    std::cerr << "vistrel-cli: " << (error.empty() ? std::string("no sound server") : error) << std::endl;
    return false;
}

}  // namespace

int RunListAudioSources() {
    TSourceListing listing;
    if (!ListServerSources(listing)) return 1;
    for (const platform::TAudioSourceInfo& source : listing.sources) {
        std::cout << source.name << '\t' << source.description;
        if (source.name == listing.defaultName) std::cout << "\tdefault";
        std::cout << '\n';
    }
    return std::cout.flush() ? 0 : 1;
}

int CheckAudioSources(const TOptions& settings) {
    // Without sound no source is opened, whatever the settings name.
    if (settings.AllowAudio != "1") return 0;
    std::vector<std::string> named;
    for (const std::string* name : {&settings.AudioSource, &settings.AudioSource2})
        if (!name->empty()) named.push_back(*name);
    if (named.empty()) return 0;  // the default source: the device says when there is none

    TSourceListing listing;
    if (!ListServerSources(listing)) return 1;
    for (const std::string& name : named) {
        if (platform::FindSource(listing.sources, name)) continue;
        std::cerr << "vistrel-cli: " << platform::UnknownSourceText(name, listing.sources) << std::endl;
        return 2;
    }
    return 0;
}

}  // namespace cli
