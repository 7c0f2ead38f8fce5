/*
 * Reads os-release lines into a map of key to unquoted value, then picks the best name present.
 */
#include "steps/SystemInfo.h"

#include <fstream>
#include <map>

namespace steps {

namespace {

std::string Unquote(const std::string& value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
        return value;
    std::string out;
    const bool doubleQuoted = value.front() == '"';
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // An escape applies only in double quotes and never swallows the closing one: "a\"b" gives
        // a"b, while single-quoted backslashes stay.
        if (doubleQuoted && value[i] == '\\' && i + 2 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

// An unreadable file yields no lines and so the fallback text. A repeated key keeps its last
// value, and a missing key reads as empty.
std::string DistributionName(const std::string& osReleasePath) {
    std::ifstream in(osReleasePath);
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        fields[line.substr(0, eq)] = Unquote(line.substr(eq + 1));
    }
    if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
    if (!fields["NAME"].empty()) return fields["NAME"] + (fields["VERSION"].empty() ? "" : " " + fields["VERSION"]);
    return "Linux (distribution unknown)";
}

}  // namespace steps
