#include "tools/os/channel_file_share.h"

#include <filesystem>
#include <system_error>

#include "tools/error_hints.h"
#include "tools/os/path_checks.h"

namespace orvo::tools::os {

std::optional<std::string> outbound_file_refusal(std::string_view path, const std::vector<std::string>& allowed) {
    if (auto sensitive = check_sensitive_path(path, "read")) return sensitive;
    if (auto reason = protected_path_reason(path)) return "blocked: " + std::string(path) + " is protected (" + *reason + ")";
    if (!allowed.empty() && !path_within_allowed_dirs(path, allowed))
        return "blocked: " + std::string(path) + " is outside the agent's allowed folders";
    return std::nullopt;
}

}  // namespace orvo::tools::os
