#include "steps/Step.h"

#include <ctime>

namespace steps {

std::string WindowText(const std::string& title, const std::string& program) {
    if (title.empty() && program.empty()) return "the desktop";
    std::string text = "\"" + title + "\"";
    if (!program.empty()) text += " (" + program + ")";
    return text;
}

std::string StepText(const TStep& step) {
    switch (step.kind) {
    case TStepKind::Click: return "User " + step.button + " click in " + WindowText(step.windowTitle, step.program);
    case TStepKind::Keyboard: return "User keyboard input in " + WindowText(step.windowTitle, step.program);
    case TStepKind::Comment: return "User comment: " + step.comment;
    }
    return {};
}

std::string LocalTimeText(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    localtime_r(&seconds, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

}  // namespace steps
