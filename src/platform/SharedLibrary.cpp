#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

void* LoadSharedLibrary(const std::string& name, std::string* error) {
    void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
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
