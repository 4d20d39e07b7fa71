// Finding an agent by the name a model wrote: the loader first, then the
// agents rows by the folded name or the exact id.
#include <algorithm>

#include "core/text.h"
#include "db/agent_queries.h"
#include "tools/agent_tool/agent_registry.h"

namespace orvo::tools {

std::string normalize_agent_name(std::string_view lower) {
    std::string out(lower);
    std::replace(out.begin(), out.end(), '-', ' ');
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

RegistryAgent registry_agent_from_row(const db::AgentRow& row) {
    RegistryAgent a;
    a.id = row.id;
    a.name = row.name;
    a.description = row.description;
    a.agent_md = row.agent_md;
    if (!row.frontmatter.empty()) {
        if (auto config = qapp::agent::parse_agent_config(row.frontmatter)) a.config = std::move(*config);
    }
    return a;
}

types::Result<std::optional<db::AgentRow>> find_agent_row(const db::Store& store, std::string_view name) {
    auto row = db::get_agent(store, name);
    if (row && !*row) row = db::get_agent_by_name(store, name);
    return row;
}

types::Result<void> write_agent_texts(const db::Store& store, const db::AgentRow& row, const std::string& name,
                                      const std::string& description, const std::string& agent_md,
                                      const std::string& definition) {
    return db::update_agent(store, row.id,
                            {.name = name,
                             .description = description,
                             .agent_md = agent_md,
                             .frontmatter = definition,
                             .pricing_model = row.pricing_model,
                             .pricing_cost = row.pricing_cost});
}

std::optional<RegistryAgent> find_agent(const AgentRegistry& registry, const db::Store* store, std::string_view name) {
    const std::string lower = core::lowercase_unicode(name);
    if (auto found = registry.loaded_agent(lower)) return found;
    const std::string norm = normalize_agent_name(lower);
    if (norm != lower) {
        if (auto found = registry.loaded_agent(norm)) return found;
    }
    if (!store) return std::nullopt;
    // The rows fold ASCII letters only; the given name is folded the same.
    auto row = db::get_agent_by_folded_name(*store, normalize_agent_name(core::ascii_lowercase(name)));
    if (!row || !*row) row = db::get_agent(*store, name);
    if (!row || !*row) return std::nullopt;
    // A row of an agent on disk stands for that agent (its version, its
    // folder and where it comes from).
    if (auto on_disk = registry.loaded_agent(core::lowercase_unicode((*row)->name))) return on_disk;
    return registry_agent_from_row(**row);
}

}  // namespace orvo::tools
