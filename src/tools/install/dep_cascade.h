#pragma once
// Installing what a freshly installed artifact depends on, depth first,
// with "dep_*" events for the clients. What is present already (on disk,
// among the workflows, plugins or agents) is reported installed. Skills and
// workflows named by a code or a scoped name are installed from the
// marketplace; plugin and agent dependencies run code or act for the user,
// so unless the user approved the list they are counted pending; simple
// names are built-in or local and are left.
//
//   std::set<std::string> seen;
//   auto result = tools::start_dependency_cascade(services, refs, seen);
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/install/code_installer.h"
#include "tools/install/deps_ref.h"

namespace orvo::comm {
class CloudClient;
}

namespace orvo::wire::answers {
struct ApproveDepsAnswer;
}

namespace orvo::tools {

struct Skill;

enum class DepStatus : std::uint8_t { already_installed, installed, failed, unresolvable };

struct DepResult {
    DepStatus status = DepStatus::already_installed;
    std::string detail;  // the error of a failed one, the reason of an unresolvable one
    DepRef dep;
    std::vector<DepResult> children;  // an installed one's own dependencies
};

struct CascadeResult {
    std::vector<DepResult> results;  // one per reference taken up, in order
    std::size_t installed = 0;       // present or newly installed, nested ones included
    std::size_t pending = 0;         // waiting for the user's approval
    std::size_t failed = 0;          // nested ones included
};

// {"results": [{"dep", "status", "children"?}], "installed_count",
// "pending_count", "failed_count"}; a status is "already_installed",
// "installed", {"failed": {"error"}} or {"unresolvable": {"reason"}}.
nlohmann::json cascade_result_json(const CascadeResult& result);
// The same as the approval route's answer record.
wire::answers::ApproveDepsAnswer cascade_answer(const CascadeResult& result);

// Whether plugin and agent dependencies are installed or left pending.
enum class DepApproval : std::uint8_t { pending, approved };

// A skill's front matter as references: its dependencies (skills), then
// its plugins that are not optional.
std::vector<DepRef> skill_dependency_refs(const Skill& skill);

// Found on this machine; every error counts as not found.
bool dependency_is_installed(const InstallServices& services, const DepRef& ref);

// The install code of a reference of `type` ("skill", "workflow", "plugin",
// "agent"): a code as it is, else the marketplace product list, page by
// page (20 a page, at most 100 pages): a scoped name matches an item's
// "qualifiedName" only, a simple name its "slug" (then "qualifiedName").
// NotFound when no item has a code, Network when the list cannot be read.
std::expected<std::string, InstallError> resolve_dependency_code(const comm::CloudClient& client,
                                                                 std::string_view reference, std::string_view type);

// "dep_cascade_start" {"total"}, then each reference not yet in `seen`;
// every run, nested ones included, ends with "dep_cascade_complete".
CascadeResult start_dependency_cascade(const InstallServices& services, const std::vector<DepRef>& refs,
                                       std::set<std::string>& seen, DepApproval approval = DepApproval::pending);

}  // namespace orvo::tools
