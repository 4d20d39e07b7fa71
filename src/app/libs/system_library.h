#pragma once
// A system library the program takes its functions from on first use,
// instead of linking it: a library linked in is mapped and bound by the
// dynamic loader at every start, before main, whether or not the run ever
// calls it. Only the program's own copies of the library's functions (the
// *_calls.cpp files beside this one) use it; the libraries and tests link
// the library as it is.
namespace orvo::app {

// The library of the file name `file` (its soname, e.g. "libarchive.so.13"),
// loaded once; null when it cannot be, the reason logged once.
void* system_library(const char* file);

// The function `name` of `library`; null when either is missing.
void* system_function(void* library, const char* name);

}  // namespace orvo::app

// The body of a copy of the library function `name`: the call passed on to
// the library `lib()`'s own, else `fallback` (what the library answers when
// it has no memory left).
#define ORVO_PASS_ON(lib, name, fallback, ...)                                                                  \
    static const auto real = reinterpret_cast<decltype(&::name)>(::orvo::app::system_function(lib(), #name)); \
    if (!real) return fallback;                                                                                \
    return real(__VA_ARGS__)
