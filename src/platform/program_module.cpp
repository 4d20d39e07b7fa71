#include "platform/program_module.h"

#include <dlfcn.h>

namespace orvo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> program_module_path(const std::string& file) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    for (auto candidate : {exe.parent_path() / file, exe.parent_path() / "../lib/orvo" / file}) {
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::expected<void*, Error> program_module_entry(const std::string& path, const char* entry) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return std::unexpected(std::string(why ? why : path + " cannot be loaded"));
    }
    void* symbol = ::dlsym(handle, entry);
    if (!symbol) return std::unexpected(path + " has no entry point " + entry);
    return symbol;
}

}  // namespace orvo::platform
