#pragma once
// Every loaded skill that belongs to no agent, as the interface lists and
// configures it: what the loader's summary says, and for a skill that
// declares secrets which of them are stored and whether a required one is
// still missing. Only reads; one database query per skill that declares a
// secret.
#include <optional>
#include <string>
#include <vector>

#include "server/skills/skill_secrets_service.h"
#include "tools/skills/loader.h"

namespace orvo::server {

struct ExtensionInfo {
    tools::SkillSummary summary;
    std::vector<SecretState> secrets;
    bool needs_configuration = false;  // a required secret is not stored
};

// In the loader's order: priority descending, then name in byte order.
std::vector<ExtensionInfo> list_extensions(const tools::SkillLoader& loader, const db::Store& store);

}  // namespace orvo::server
