#include "tools/install/dep_approval.h"

#include <set>

namespace orvo::tools {

bool is_marketplace_reference(const std::string& reference) {
    if (reference.starts_with("@")) return true;
    if (reference.size() < 5) return false;
    for (const char* prefix : {"SKIL-", "WORK-", "AGNT-", "PLUG-"})
        if (reference.starts_with(prefix)) return true;
    return false;
}

ApprovalReport approve_dependencies(const InstallServices& services, const std::vector<DepRef>& refs) {
    // Each approved reference goes through the cascade on its own, so that
    // its outcome can be told from the counts it adds; the per-item detail
    // (which were present already, what failed and why) comes with the
    // approval service.
    ApprovalReport report;
    std::set<std::string> seen;
    std::set<std::string> approved;
    static constexpr const char* type_names[] = {"Skill", "Workflow", "Plugin", "Agent"};
    for (const auto& ref : refs) {
        // A reference approved twice is processed once.
        if (!approved.insert(std::string(type_names[static_cast<int>(ref.type)]) + ":" + ref.reference).second)
            continue;
        DepResult result{ref, DepOutcome::installed, {}, {}};
        if (!is_marketplace_reference(ref.reference) && ref.type != DepType::plugin) {
            result.outcome = DepOutcome::unresolvable;
            result.text = "'" + ref.reference + "' is a built-in or simple name, not a marketplace ref";
            report.results.push_back(std::move(result));
            continue;
        }
        const auto counts = start_dependency_cascade(services, {ref}, seen);
        report.counts.installed += counts.installed;
        report.counts.pending += counts.pending;
        report.counts.failed += counts.failed;
        if (counts.failed > 0 || counts.installed == 0) {
            result.outcome = DepOutcome::failed;
            result.text = counts.pending > 0 ? "waiting for approval" : "installation failed";
        }
        report.results.push_back(std::move(result));
    }
    return report;
}

}  // namespace orvo::tools
