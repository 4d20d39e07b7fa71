#pragma once
// Installing the dependencies the user approved: one outcome per approved
// reference, in order, with the outcomes of what each new item needs.
#include <string>
#include <vector>

#include "tools/install/dep_cascade.h"

namespace orvo::tools {

enum class DepOutcome : std::uint8_t { already_installed, installed, failed, unresolvable };

struct DepResult {
    DepRef dep;
    DepOutcome outcome = DepOutcome::installed;
    std::string text;  // the error of a failure, the reason of an unresolvable reference
    std::vector<DepResult> children;
};

struct ApprovalReport {
    std::vector<DepResult> results;
    CascadeCounts counts;
};

// Whether a reference names a marketplace item: "@..." or an install code
// of a skill, workflow, agent or plugin.
bool is_marketplace_reference(const std::string& reference);

// The approved references installed (each once), depth first.
ApprovalReport approve_dependencies(const InstallServices& services, const std::vector<DepRef>& refs);

}  // namespace orvo::tools
