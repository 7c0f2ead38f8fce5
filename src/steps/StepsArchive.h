#pragma once
// The zip archive the report goes into, written with libzip. An archive that
// already exists is replaced only once the new one is complete: the new one is
// written under a temporary name in the same folder and then renamed over it, so
// a reader never sees half an archive and a failure leaves the old one as it was.
// The report itself never replaces an earlier report: see WriteNewZipArchive.
#include <string>

namespace steps {

// Writes `path` holding one member `memberName` with `content`. A missing folder
// is created. False with `*error` naming the file and the reason.
bool WriteZipArchive(const std::string& path, const std::string& memberName, const std::string& content,
                     std::string* error);

// The report's archive as a new file: `path`, or the next free name when that
// one is taken ("problem.zip" -> "problem-2.zip", base/FreeFileName.h), so an
// earlier report is kept as it is. The name is claimed before the archive is
// written, because the member is named after it ("problem-2.mht"). A missing
// folder is created. `*written` is the archive's name; false with `*error`, and
// no file left, when it could not be written.
bool WriteNewZipArchive(const std::string& path, const std::string& content, std::string* written,
                        std::string* error);

// "problem.mht" for ".../problem.zip": the archive's own name with ".mht".
std::string MemberNameFor(const std::string& archivePath);

}  // namespace steps
