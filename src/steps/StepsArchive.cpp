/*
 * Both writers follow one route: make the target's folder, build the zip through libzip in a
 * hidden partial file beside the target, then rename it into place. WriteNewZipArchive first
 * claims a free name, derives the member name from the claim and lets WriteZipArchive replace the
 * claimed file. Each failure after a file was created removes it before returning, with the reason
 * in `*error`.
 */
#include "steps/StepsArchive.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/FreeFileName.h"

namespace steps {

namespace fs = std::filesystem;

namespace {

// When zip_open fails there is no archive handle to ask, only a code. The text belongs to `e`, so
// it is copied before zip_error_fini releases it.
std::string ZipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// A bare "problem.zip" has no parent and means the current folder. Success is judged by `ec`,
// because create_directories also returns false for a folder that already exists.
bool MakeFolderFor(const fs::path& target, std::string* error) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) return true;
    *error = "Cannot create the folder \"" + folder.string() + "\": " + ec.message();
    return false;
}

}  // namespace

std::string MemberNameFor(const std::string& archivePath) {
    // Only the last extension goes: "a.b.zip" gives "a.b.mht".
    std::string stem = fs::path(archivePath).stem().string();
    if (stem.empty()) stem = "problem";
    return stem + ".mht";
}

bool WriteZipArchive(const std::string& path, const std::string& memberName, const std::string& content,
                     std::string* error) {
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!MakeFolderFor(target, error)) return false;
    // The process id keeps two running recorders apart: process 42 writes "problem.zip" as
    // ".problem.zip.partial-42".
    const std::string temporary =
        (folder / ("." + target.filename().string() + ".partial-" + std::to_string(getpid()))).string();
    std::remove(temporary.c_str());

    int code = 0;
    zip_t* zip = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) {
        *error = "Cannot create \"" + temporary + "\": " + ZipErrorText(code);
        return false;
    }
    // libzip reads the buffer at zip_close; `content` outlives that call.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    if (!source || zip_file_add(zip, memberName.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        *error = "Cannot add \"" + memberName + "\" to \"" + temporary + "\": " + zip_strerror(zip);
        // libzip takes over the source only when zip_file_add succeeds, so after a failure it is
        // still ours to free.
        if (source) zip_source_free(source);
        zip_discard(zip);
        std::remove(temporary.c_str());
        return false;
    }
    if (zip_close(zip) != 0) {
        *error = "Cannot write \"" + temporary + "\": " + zip_strerror(zip);
        // A failed zip_close leaves the handle open; zip_discard frees it without writing.
        zip_discard(zip);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "Cannot rename \"" + temporary + "\" to \"" + path + "\": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteNewZipArchive(const std::string& path, const std::string& content, std::string* written,
                        std::string* error) {
    if (!MakeFolderFor(fs::path(path), error)) return false;
    std::string claimed;
    if (!base::ClaimFreeFileName(path, claimed, *error)) return false;
    // The claimed name is an empty file of our own until the archive replaces it.
    if (!WriteZipArchive(claimed, MemberNameFor(claimed), content, error)) {
        std::remove(claimed.c_str());
        return false;
    }
    *written = claimed;
    return true;
}

}  // namespace steps
