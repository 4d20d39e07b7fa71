#include "tools/os/search_resource.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tools/error_hints.h"
#include "types/pathres.h"

namespace orvo::tools::os {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDefaultLimit = 50;
// A negative limit: "all", within reason.
constexpr std::size_t kNoLimit = 1000;
constexpr int kWalkDepth = 8;

std::string text_member(const json& input, const char* name) {
    auto it = input.find(name);
    return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::size_t limit_of(const json& input) {
    auto it = input.find("limit");
    if (it == input.end()) return kDefaultLimit;
    if (it->is_number_unsigned()) return std::min<std::uint64_t>(it->get<std::uint64_t>(), kNoLimit * 1000);
    if (it->is_number_integer()) return it->get<std::int64_t>() < 0 ? kNoLimit : it->get<std::size_t>();
    return kDefaultLimit;
}

std::string lower(std::string_view s) {
    std::string out(s);
    out = core::ascii_lowercase(out);
    return out;
}

std::string no_results() {
    return "No files found. Note: the file index does not index hidden folders such as ~/.local/share — for app data "
           "pass dir: \"~/.local/share\" (a "
           "find fallback runs there). For name/extension patterns use glob: os(resource: \"file\", action: \"glob\", "
           "pattern: \"*.ext\", path: \".\")";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

}  // namespace

std::vector<std::string> walk_for_name(const fs::path& dir, const std::string& query, std::size_t limit,
                                       const core::CancellationToken& cancel) {
    std::vector<std::string> found;
    if (limit == 0) return found;
    const std::string needle = lower(query);
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (cancel.is_cancelled()) break;
        // find -maxdepth 8: entries down to eight levels below the folder.
        if (it.depth() >= kWalkDepth - 1) it.disable_recursion_pending();
        const std::string name = it->path().filename().string();
        if (lower(name).find(needle) != std::string::npos) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    if (found.size() > limit) found.resize(limit);
    return found;
}

ToolResult run_file_search(const json& input, const FileIndex& index, const core::CancellationToken& cancel) {
    const std::string action = text_member(input, "action");
    if (action != "search") return tool_result_error(fmt::format("Unknown action '{}'. Use: search", action));
    const std::string query = text_member(input, "query");
    if (query.empty()) {
        return tool_result_error(missing_param_error(
            "search", "query", "os(resource: \"search\", action: \"search\", query: \"budget report 2024\")"));
    }
    const std::size_t limit = limit_of(input);
    const std::string dir_text = text_member(input, "dir");
    std::optional<fs::path> dir;
    if (!dir_text.empty()) {
        // Only an existing folder, made absolute and free of links: a text
        // like "-delete" names no folder and is refused as such.
        std::error_code ec;
        fs::path canonical = fs::canonical(types::expand_home(dir_text), ec);
        if (ec || !fs::is_directory(canonical, ec))
            return tool_result_error(fmt::format("Not a directory: {}", dir_text));
        dir = canonical;
    }

    auto hits = index(query, dir, limit);
    if (!hits && !dir)
        return tool_result_error(fmt::format("Failed to run the file index: {}", hits.error().message()));
    if (hits && hits->size() > limit) hits->resize(limit);
    if (hits && !hits->empty()) return tool_result_ok(fmt::format("Found {} results:\n{}", hits->size(), joined(*hits)));
    if (!dir) return tool_result_ok(no_results());
    auto walked = walk_for_name(*dir, query, limit, cancel);
    if (walked.empty()) return tool_result_ok(no_results());
    return tool_result_ok(fmt::format(
        "Found {} results (find fallback — the file index does not index this location):\n{}", walked.size(),
        joined(walked)));
}

}  // namespace orvo::tools::os
