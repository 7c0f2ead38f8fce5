#pragma once
// The report as one MHT document (MIME multipart/related, RFC 2557): an HTML part
// that lists the steps in order, followed by one part per picture, referred to
// from the HTML by "cid:" addresses. Every part is base64 encoded; web browsers
// open the document as a single page.
#include <string>
#include <vector>

#include "steps/Step.h"

namespace steps {

// Markup-safe text: & < > " ' as entities. Window titles and comments come from
// other programs and from the user, so they pass through here.
std::string HtmlEscape(const std::string& text);

// Standard base64 (RFC 4648) in lines of at most 76 characters, CRLF-separated.
std::string Base64Lines(const std::string& bytes);

// The HTML page alone, pictures referred to as "cid:<id>" (PictureContentId).
std::string StepsHtml(const TRecordingInfo& info, const std::vector<TStep>& steps);
std::string PictureContentId(const TStep& step);

// The whole document. Pictures are read from their files; one that cannot be read
// is left out and its step says so.
std::string BuildMht(const TRecordingInfo& info, const std::vector<TStep>& steps);

}  // namespace steps
