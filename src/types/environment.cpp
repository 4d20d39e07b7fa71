#include "types/environment.h"

#include <cstdlib>
#include <mutex>

#include "types/text.h"

namespace orvo::types {

std::optional<std::string> env_raw(const char* name) {
    static std::mutex mu;
    std::lock_guard lk(mu);
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> env_utf8(const char* name) {
    auto v = env_raw(name);
    if (!v || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace orvo::types
