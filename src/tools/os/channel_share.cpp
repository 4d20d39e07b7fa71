#include "tools/os/channel_share.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "tools/os/path_checks.h"

namespace orvo::tools::os {

ToolResult share_file_with_reply(const std::string& path, std::string_view reply_target,
                                 const std::vector<std::string>& allowed_paths) {
    if (path.empty()) {
        return tool_result_error(
            "Missing required parameter 'path' for share action.\nExample: kinn(resource: \"channel\", action: "
            "\"share\", path: \"/absolute/path/to/file.pdf\")");
    }
    if (path.front() != '/') {
        return tool_result_error(
            fmt::format("path must be absolute, got: {}. Do not retry — provide the full absolute path.", path));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return tool_result_error(fmt::format("Cannot access file at {}: {}. Do not retry — this is a filesystem error.",
                                             path, std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        return tool_result_error(fmt::format("Not a file: {}. Do not retry — this is a filesystem error.", path));
    }
    // What leaves the machine is the file the path reaches: both forms are judged.
    std::error_code ec;
    const std::string real = std::filesystem::canonical(path, ec).string();
    for (const std::string& form : {path, ec ? path : real}) {
        if (auto refused = check_sensitive_path(form, "share")) return tool_result_error(*refused);
        if (!allowed_paths.empty() && !path_within_allowed_dirs(form, allowed_paths)) {
            return tool_result_error(fmt::format(
                "BLOCKED: cannot share {} — this agent is restricted to: {}. Ask the owner to update the allowed "
                "directories in the Configure tab.",
                quoted_form(path), fmt::join(allowed_paths, ", ")));
        }
    }
    const std::filesystem::path p(path);
    std::string name = p.filename().string();
    if (name.empty()) name = path;
    ToolResult r = tool_result_ok(fmt::format("Attached {}. It will be delivered with your reply to {}.",
                                              core::to_utf8_lossy(name), reply_target));
    // Where the convert action names its file too.
    r.data = nlohmann::json{{"file_path", path}};
    return r;
}

}  // namespace orvo::tools::os
