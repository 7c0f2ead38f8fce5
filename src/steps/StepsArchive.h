#pragma once
// The zip archive the report goes into, written with libzip. An archive that
// already exists is replaced only once the new one is complete: the new one is
// written under a temporary name in the same folder and then renamed over it, so
// a reader never sees half an archive and a failure leaves the old one as it was.
#include <string>

namespace steps {

// Writes `path` holding one member `memberName` with `content`. A missing folder
// is created. False with `*error` naming the file and the reason.
bool WriteZipArchive(const std::string& path, const std::string& memberName, const std::string& content,
                     std::string* error);

// "problem.mht" for ".../problem.zip": the archive's own name with ".mht".
std::string MemberNameFor(const std::string& archivePath);

}  // namespace steps
