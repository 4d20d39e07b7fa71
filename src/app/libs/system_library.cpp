/*
 * Opens shared libraries at run time and finds functions in them; handles are not closed here, so
 * the pointers stay usable.
 */
#include "app/libs/system_library.h"

#include <dlfcn.h>

#include <string>

#include "core/log.h"

namespace orvo::app {

void* system_library(const char* file) {
    // RTLD_NOW makes unresolved functions fail here, not at a later call.
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        static const core::Logger log("orvo");
        const char* why = ::dlerror();
        log.error(std::string(file) + " is not available: " + (why ? why : "it cannot be loaded"));
    }
    return handle;
}

void* system_function(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

}  // namespace orvo::app
