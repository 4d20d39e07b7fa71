/*
 * Joins the loader's skill summaries with the stored state of their secrets, keeping the loader's
 * order. The listing and the snapshot are taken one after the other, so a skill may be in the
 * first and not in the second.
 */
#include "server/skills/extensions_service.h"

#include <algorithm>

namespace orvo::server {

std::vector<ExtensionInfo> list_extensions(const tools::SkillLoader& loader, const db::Store& store) {
    auto summaries = loader.list(std::nullopt);
    std::vector<ExtensionInfo> out;
    out.reserve(summaries.size());
    const auto skills = loader.snapshot();
    for (auto& summary : summaries) {
        // The summary is moved out of the list, so later code reads it through `info`.
        ExtensionInfo info{std::move(summary), {}, false};
        if (info.summary.has_secrets) {
            // A skill gone from the loader since the listing declares nothing.
            if (auto it = skills->find(info.summary.name); it != skills->end() && !it->second.owner_agent_id)
                info.secrets = secret_states(store, it->second);
            // Optional secrets do not count, and an empty list gives false.
            info.needs_configuration = std::any_of(info.secrets.begin(), info.secrets.end(), [](const SecretState& s) {
                return s.declaration.required && !s.configured;
            });
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace orvo::server
