/*
 * Walks the words once, left to right, and returns at the first error or help request. `ok`
 * becomes true only for help or after the whole line has passed, so callers test it before using
 * the arguments, which may be partly filled after an error. A repeated switch overrides its
 * earlier value.
 */
#include "steps/StepsArguments.h"

#include "base/Text.h"

namespace steps {

TStepsParse ParseStepsArguments(const std::vector<std::string>& args) {
    TStepsParse r;
    bool haveOutput = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string name = base::Lower(args[i]);
        // Help needs no /output, but it must be reached: "/sc 5 /?" fails at /sc first.
        if (name == "/?" || name == "-?" || name == "--help") {
            r.arguments.help = true;
            r.ok = true;
            return r;
        }
        // Checked before the value is looked for, so an unknown last word is reported as unknown
        // and not as lacking a value.
        const bool known = name == "/sc" || name == "/arcmht" || name == "/output" || name == "/maxsc";
        if (!known) {
            r.error = "unknown switch \"" + args[i] + "\"";
            return r;
        }
        if (i + 1 >= args.size()) {
            r.error = args[i] + " needs a value";
            return r;
        }
        // Steps over the value so the loop does not read it as a switch. It is taken as typed,
        // case included, even if it looks like a switch: "/output /sc" names the file "/sc".
        const std::string& value = args[++i];
        if (name == "/sc") {
            if (value != "1" && value != "0") {
                r.error = "/sc takes 1 or 0, not \"" + value + "\"";
                return r;
            }
            r.arguments.pictures = value == "1";
        } else if (name == "/arcmht") {
            // The archive always holds one MHT document; 0 would ask for a form
            // this program does not write.
            if (value != "1") {
                r.error = "/arcmht takes 1 (the archive holds one MHT document), not \"" + value + "\"";
                return r;
            }
        } else if (name == "/output") {
            if (value.empty()) {
                r.error = "/output needs a file name";
                return r;
            }
            r.arguments.output = value;
            haveOutput = true;
        } else {
            // An empty result covers both text that is no number and a number outside the range,
            // so 0 and 1000 are refused. The cast to int below cannot overflow.
            const auto n = base::ParseInteger(value, 1, 999);
            if (!n) {
                r.error = "/maxsc takes a number from 1 to 999, not \"" + value + "\"";
                return r;
            }
            r.arguments.maxPictures = static_cast<int>(*n);
        }
    }
    if (!haveOutput) {
        r.error = "no /output \"PATH\": the archive to write must be named";
        return r;
    }
    r.ok = true;
    return r;
}

// The default of 25 and the range 1 to 999 are written out here, so a change to
// kDefaultMaxPictures or to the range in ParseStepsArguments must be repeated in this text.
std::string StepsUsage() {
    return "Usage: vistrel-steps /output \"PATH\" [/sc 1|0] [/arcmht 1] [/maxsc N]\n"
           "Records the steps of a problem: each mouse click, each burst of typing (never the\n"
           "characters typed) and each comment, with a picture of the screen at each click.\n"
           "On Stop, SIGTERM, SIGINT or logout it writes a zip archive with one MHT document\n"
           "that a web browser opens.\n"
           "  /output \"PATH\"  the zip archive to write; a missing folder is created\n"
           "  /sc 1|0         a picture of the screen with each click (default 1)\n"
           "  /arcmht 1       the archive holds one MHT document (the only form written)\n"
           "  /maxsc N        the most recent pictures kept, 1 to 999 (default 25)\n"
           "  /?              this text\n"
           "Exit status: 0 archive written, 1 it could not be written, 2 bad command line.\n";
}

}  // namespace steps
