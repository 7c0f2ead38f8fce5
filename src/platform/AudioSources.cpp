#include "platform/AudioSources.h"

namespace platform {

std::string UnknownSourceText(const std::string& name, const std::vector<TAudioSourceInfo>& known) {
    std::string text = "no sound source \"" + name + "\"; the sound server has";
    if (known.empty()) return text + " no source";
    text += ": ";
    for (size_t i = 0; i < known.size(); ++i) {
        if (i > 0) text += ", ";
        text += known[i].name + " (" + known[i].description + ")";
    }
    return text;
}

const TAudioSourceInfo* FindSource(const std::vector<TAudioSourceInfo>& known, const std::string& name) {
    for (const TAudioSourceInfo& source : known)
        if (source.name == name) return &source;
    return nullptr;
}

}  // namespace platform
