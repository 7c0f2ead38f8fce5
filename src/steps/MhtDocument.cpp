/*
 * Turns a recording into a single mail-style document held in memory. Pictures are loaded first,
 * because the outcome decides what the page says and which images it refers to. The page is then
 * generated from the adjusted steps, encoded as the first part, and followed by the pictures that
 * loaded. Page and picture parts are tied together by content ids derived from step numbers, so
 * these must be unique within a recording.
 */
#include "steps/MhtDocument.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace steps {

namespace {

// MIME ends its lines with CRLF. The page itself may use bare newlines, since it travels as
// base64.
const char kCrlf[] = "\r\n";

// Fills bytes on success and error on failure, never both. An empty file counts as success.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        *error = "read error";
        return false;
    }
    *bytes = s.str();
    return true;
}

// Each call gives a different value, so one document must call it once and reuse the result for
// its header and all delimiters.
std::string Boundary() {
    // Random, so that no part's base64 text or the HTML can contain it by chance.
    std::random_device rd;
    std::ostringstream s;
    s << "----=_vistrel_steps_" << std::hex << rd() << rd();
    return s.str();
}

}  // namespace

// One pass over the input, so the ampersand of an entity just written is not escaped again: a<b
// becomes a&lt;b. UTF-8 sequences pass through unchanged, as their bytes never equal these ASCII
// characters.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Base64Lines(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    int column = 0;
    // The break goes in before the 77th character, not after the 76th, so the result never ends in
    // CRLF and callers add their own. 57 bytes fill exactly one line of 76.
    auto put = [&](char c) {
        if (column == 76) {
            out += kCrlf;
            column = 0;
        }
        out += c;
        ++column;
    };
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t stop bytes above 127 from being sign-extended over their
        // neighbours.
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One or two bytes are left over, and padding completes the group of four: "M" gives TQ== and
    // "Ma" gives TWE=.
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

// Used for both the page's cid: address and the part's Content-ID, which must match for the
// picture to appear. Step 3 gives step3@vistrel-steps.
std::string PictureContentId(const TStep& step) { return "step" + std::to_string(step.number) + "@vistrel-steps"; }

// All text values pass through HtmlEscape; what is inserted without it is numeric or a generated
// id. An empty picturePath means no image tag.
std::string StepsHtml(const TRecordingInfo& info, const std::vector<TStep>& steps) {
    std::ostringstream h;
    h << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Problem steps</title>\n"
         "<style>body{font-family:sans-serif;margin:8px}h1{font-size:18px;margin:0 0 4px}"
         "table.info td{padding:0 12px 0 0;font-size:12px}"
         "div.step{margin:10px 0;border-top:1px solid #999}h2{font-size:15px;margin:4px 0}"
         "p.text{margin:2px 0 4px}img{max-width:100%;border:1px solid #444}</style></head>\n<body>\n"
         "<h1>Problem steps</h1>\n<table class=\"info\">\n"
      << "<tr><td>Start</td><td>" << HtmlEscape(LocalTimeText(info.startMs)) << "</td><td>End</td><td>"
      << HtmlEscape(LocalTimeText(info.endMs)) << "</td><td>Steps</td><td id=\"step-count\">" << steps.size()
      << "</td></tr>\n"
      << "<tr><td>System</td><td colspan=\"5\">" << HtmlEscape(info.distribution) << "; X server "
      << HtmlEscape(info.displayServer) << "; screen " << info.screenWidth << "x" << info.screenHeight
      << "</td></tr>\n</table>\n";
    for (const TStep& s : steps) {
        h << "<div class=\"step\" id=\"step" << s.number << "\">\n<h2>Step " << s.number << " ("
          << HtmlEscape(LocalTimeText(s.timeMs)) << ")</h2>\n<p class=\"text\">" << HtmlEscape(StepText(s)) << "</p>\n";
        if (!s.picturePath.empty())
            h << "<img src=\"cid:" << PictureContentId(s) << "\" alt=\"Screen at step " << s.number << "\">\n";
        h << "</div>\n";
    }
    h << "</body></html>\n";
    return h.str();
}

std::string BuildMht(const TRecordingInfo& info, const std::vector<TStep>& given) {
    // Pictures first, so that a step whose file is unreadable says so in the page.
    std::vector<TStep> steps = given;
    // Runs parallel to steps: pictures[i] belongs to steps[i], and stays empty where there is
    // nothing to load.
    std::vector<std::string> pictures(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        TStep& s = steps[i];
        if (s.picturePath.empty()) continue;
        std::string error;
        if (!ReadWholeFile(s.picturePath, &pictures[i], &error)) {
            // The note goes into the title because StepText prints it for clicks and keyboard
            // input; for a comment it does not.
            if (s.kind != TStepKind::Comment) s.windowTitle += " [picture lost: " + error + "]";
            // The empty path is the shared signal: StepsHtml then writes no image and the loop
            // below no part, so no reference is left dangling.
            s.picturePath.clear();
        }
    }
    const std::string boundary = Boundary();
    std::ostringstream m;
    m << "From: <Saved by vistrel-steps>" << kCrlf << "Subject: Problem steps" << kCrlf
      << "Date: " << MailDateText(info.endMs) << kCrlf << "MIME-Version: 1.0" << kCrlf
      << "Content-Type: multipart/related; type=\"text/html\"; boundary=\"" << boundary << "\"" << kCrlf << kCrlf
      << "This is a multi-part message in MIME format." << kCrlf;
    // The page must come first, as multipart/related takes its first part as the root by default.
    // The doubled CRLF ends the part's headers.
    m << kCrlf << "--" << boundary << kCrlf << "Content-Type: text/html; charset=\"utf-8\"" << kCrlf
      << "Content-Transfer-Encoding: base64" << kCrlf << "Content-Location: file:///problem-steps.htm" << kCrlf
      << kCrlf << Base64Lines(StepsHtml(info, steps)) << kCrlf;
    for (size_t i = 0; i < steps.size(); ++i) {
        const TStep& s = steps[i];
        if (s.picturePath.empty()) continue;
        m << kCrlf << "--" << boundary << kCrlf << "Content-Type: " << s.pictureType << kCrlf
          << "Content-Transfer-Encoding: base64" << kCrlf << "Content-ID: <" << PictureContentId(s) << ">" << kCrlf
          << kCrlf << Base64Lines(pictures[i]) << kCrlf;
    }
    // The two trailing hyphens mark the end of the last part.
    m << kCrlf << "--" << boundary << "--" << kCrlf;
    return m.str();
}

}  // namespace steps
