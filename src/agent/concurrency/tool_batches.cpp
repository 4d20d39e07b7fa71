#include "agent/concurrency/tool_batches.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tools/permissions.h"

namespace orvo::agent::concurrency {
namespace {

using nlohmann::json;

std::string_view text_member(const json& input, const char* key) {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// True when one path equals the other or lies inside it, compared
// component by component ("a/b" holds "a/b/c", not "a/bc").
bool overlaps(std::string_view a, std::string_view b) {
    const std::filesystem::path pa = std::filesystem::path(a).lexically_normal();
    const std::filesystem::path pb = std::filesystem::path(b).lexically_normal();
    auto ia = pa.begin();
    auto ib = pb.begin();
    for (; ia != pa.end() && ib != pb.end(); ++ia, ++ib) {
        if (ia->empty() || ib->empty()) break;  // a trailing separator
        if (*ia != *ib) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string_view> file_change_paths(std::string_view name, const json& input) {
    if (name != "os" || !input.is_object()) return {};
    const std::string_view action = text_member(input, "action");
    std::string_view resource = text_member(input, "resource");
    if (resource.empty()) resource = tools::os_resource_names(action);
    if (resource != "file") return {};
    if (action != "write" && action != "edit" && action != "delete" && action != "move" && action != "copy") return {};
    const std::string_view path = text_member(input, "path");
    if (path.empty()) return {};
    if (action == "move" || action == "copy") {
        std::string_view target = text_member(input, "destination");
        if (target.empty()) target = text_member(input, "to");
        if (target.empty()) return {};
        return {path, target};
    }
    return {path};
}

ToolBatchPlan partition_tool_calls(const std::vector<PlannedCall>& calls) {
    ToolBatchPlan plan;
    std::vector<std::string_view> admitted_paths;
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const PlannedCall& c = calls[i];
        if (c.safe) {
            plan.concurrent.push_back(i);
            continue;
        }
        if (admitted < max_concurrent_file_changes) {
            auto paths = file_change_paths(c.name, *c.input);
            bool clear = !paths.empty();
            for (auto p : paths) {
                for (auto q : admitted_paths) clear = clear && !overlaps(p, q);
            }
            if (clear) {
                ++admitted;
                admitted_paths.insert(admitted_paths.end(), paths.begin(), paths.end());
                plan.concurrent.push_back(i);
                continue;
            }
        }
        plan.sequential.push_back(i);
    }
    return plan;
}

}  // namespace orvo::agent::concurrency
