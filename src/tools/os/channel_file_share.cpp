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

ToolResult share_file_with_reply(std::string_view path, std::string_view place,
                                 const std::vector<std::string>& allowed) {
    if (path.empty())
        return tool_result_error(missing_param_error(
            "share", "path", R"(kinn(resource: "channel", action: "share", path: "/absolute/path/to/file.pdf"))"));
    if (!path.starts_with("/"))
        return tool_result_error("path must be absolute, got: " + std::string(path) +
                                 ". Do not retry — provide the full absolute path.");
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec)
        return tool_result_error("Cannot access file at " + std::string(path) + ": " + ec.message() +
                                 ". Do not retry — this is a filesystem error.");
    if (!std::filesystem::is_regular_file(status))
        return tool_result_error("Not a file: " + std::string(path) + ". Do not retry — this is a filesystem error.");
    if (auto refusal = outbound_file_refusal(path, allowed))
        return tool_result_error(*refusal + ". Do not retry — this file may not be shared.");
    auto name = std::filesystem::path(path).filename().string();
    if (name.empty()) name = std::string(path);
    auto result = tool_result_ok("Attached " + name + ". It will be delivered with your reply to " +
                                 std::string(place) + ".");
    result.image_url = std::string(path);
    return result;
}

}  // namespace orvo::tools::os
