#pragma once
// Libraries loaded at run time (dlopen). A bare name goes through the system's
// search order, in which the executable's run path ($ORIGIN, its own folder)
// comes first; a name with a "/" is taken as a path.
//
// Thread-safe as the system loader is.
#include <string>

namespace platform {

// A handle for the library, or null with `*error` (the loader's text) saying why.
void* LoadSharedLibrary(const std::string& name, std::string* error);
// The address of the exported symbol `name`, or null.
void* SharedLibrarySymbol(void* library, const char* name);
// Unloads a library from LoadSharedLibrary; null is ignored.
void FreeSharedLibrary(void* library);

}  // namespace platform
