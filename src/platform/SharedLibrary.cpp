#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/Folders.h"

namespace platform {

void* LoadSharedLibrary(const std::string& name, std::string* error) {
    // A bare name is looked for in the executable's own folder first, by its full
    // path: the run path alone is not enough where a preloaded runtime (such as
    // AddressSanitizer's) makes the dlopen call on the program's behalf.
    std::string path = name;
    if (name.find('/') == std::string::npos) {
        struct stat st {};
        const std::string beside = ExecutableFolder() + name;
        if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) path = beside;
    }
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char* text = ::dlerror();
        *error = text ? text : "cannot load " + name;
    }
    return library;
}

void* SharedLibrarySymbol(void* library, const char* name) {
    return library ? ::dlsym(library, name) : nullptr;
}

void FreeSharedLibrary(void* library) {
    if (library) ::dlclose(library);
}

}  // namespace platform
