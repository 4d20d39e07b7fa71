/*
 * Registers one agent in the bot's personal Kinn or deregisters it. Both entry points first settle
 * which Kinn is meant, then address the entry by a slug joined from the bot id and the agent's
 * name. Switching by agent id also records or clears the registration id in the agent's row, after
 * the cloud call, so a failed request leaves the row as it was.
 */
#include "comm/kinn/agent_exposure.h"

#include "comm/cloud/kinn_api.h"
#include "comm/kinn/agent_reconcile.h"
#include "comm/kinn/kinn_keys.h"
#include "db/agent_queries.h"
#include "db/plugin_queries.h"

namespace orvo::comm {

namespace {

// The remembered personal Kinn while the cloud still lists it, else the
// first listed one.
std::expected<std::string, std::string> personal_kinn(const CloudClient& client, const ExposureTarget& t) {
    // The shared in-memory value goes before the saved setting, which is read only when the first
    // is absent or unset. A different choice is written back to the shared value alone, not to the
    // setting.
    std::optional<std::string> stored;
    if (t.personal_kinn_id) stored = *t.personal_kinn_id->read();
    if (!stored)
        if (auto s = db::get_plugin_setting(*t.store, "orvoai", "personal_kinn_id"); s) stored = *s;
    auto kinns = list_bot_kinns(client);
    if (!kinns) return std::unexpected("list kinns: " + kinns.error());
    auto chosen = choose_personal_kinn(*kinns, stored);
    if (!chosen) return std::unexpected(std::string("no personal kinn"));
    if (t.personal_kinn_id && stored != chosen) *t.personal_kinn_id->write() = *chosen;
    return *chosen;
}

// Removes the first of our entries in `kinn` with `slug`; its id, or none.
std::expected<std::optional<std::string>, std::string> withdraw_from(const CloudClient& client, const std::string& kinn,
                                                                     const std::string& slug) {
    auto listed = list_kinn_agents(client, kinn, true);
    if (!listed) return std::unexpected("list agents: " + listed.error());
    for (const auto& entry : *listed) {
        if (entry.slug != slug) continue;
        if (auto r = deregister_agent(client, kinn, entry.id); !r) return std::unexpected(r.error());
        return entry.id;
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> apply_agent_exposure(const CloudClient& client, const ExposureTarget& target,
                                                      std::string_view agent_id, bool exposed) {
    auto row = db::get_agent(*target.store, agent_id);
    if (!row) return std::unexpected(row.error().to_string());
    if (!*row) return std::unexpected("agent not found: " + std::string(agent_id));
    const auto& agent = **row;
    // The slug is built from this name, so it must be the one reconciliation uses: under another
    // name, switching off would search for a slug that was never registered.
    const std::string name =
        target.definition_name && !target.definition_name->empty() ? *target.definition_name : agent.name;
    const std::string slug = join_slugs(target.bot_id, name);
    auto kinn = personal_kinn(client, target);
    if (!kinn) return std::unexpected(kinn.error());

    if (exposed) {
        std::optional<std::string_view> description;
        if (!agent.description.empty()) description = agent.description;
        auto registered = register_agent(client, *kinn, name, slug, description);
        if (!registered) return std::unexpected(registered.error());
        // An answer without an id still counts as success and leaves the row's stored id
        // unchanged.
        if (registered->id)
            if (auto r = db::set_agent_kinn_agent_id(*target.store, agent.id, *registered->id); !r)
                return std::unexpected(r.error().to_string());
        return {};
    }
    auto withdrawn = withdraw_from(client, *kinn, slug);
    if (!withdrawn) return std::unexpected(withdrawn.error());
    // No entry had the slug, so nothing was taken out: the call succeeds and the row is not
    // written.
    if (!*withdrawn) return {};
    if (auto r = db::set_agent_kinn_agent_id(*target.store, agent.id, std::nullopt); !r)
        return std::unexpected(r.error().to_string());
    return {};
}

// Works from the name alone and touches no agent row, so the stored id of a row that still exists
// is not cleared here.
std::expected<std::optional<std::string>, std::string> withdraw_agent(const CloudClient& client,
                                                                      const ExposureTarget& target,
                                                                      std::string_view name) {
    auto kinn = personal_kinn(client, target);
    if (!kinn) return std::unexpected(kinn.error());
    return withdraw_from(client, *kinn, join_slugs(target.bot_id, name));
}

}  // namespace orvo::comm
