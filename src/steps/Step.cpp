/*
 * Words a recorded step and its time as plain text, unescaped, so that a caller producing HTML
 * must escape the result itself.
 */
#include "steps/Step.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace steps {

// A window with a program but no title keeps its empty quotes: "" (xterm).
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
    // Reached only when kind holds none of the listed values.
    return {};
}

// Gives local time in whole seconds; milliseconds are cut off, so 1999 counts as second 1.
std::string LocalTimeText(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    localtime_r(&seconds, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

std::string MailDateText(int64_t ms) {
    // Fixed English names, because mail dates require them and strftime would follow the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    localtime_r(&seconds, &t);
    // Minutes east of UTC. The sign is printed separately from the absolute parts: -12600 seconds
    // gives -210 minutes and then -0330, and -30 minutes still shows its minus as -0030.
    const long offset = t.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[t.tm_wday % 7], t.tm_mday,
                  kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

}  // namespace steps
