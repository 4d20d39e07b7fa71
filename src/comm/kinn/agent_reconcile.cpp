/*
 * Compares what the Kinn lists with what the local database exposes and closes the gap, with slugs
 * as the key that joins the two sides. The plan functions only compute what to do from the lists
 * they get; reconcile_agents makes the requests and the writes. Its order matters: choose the
 * Kinn, list it, read the local agents, remove, register, list again, store the ids, sync the
 * chats. Failing to read either side ends the run before the Kinn is changed, while a failure on a
 * single entry is logged and the run goes on.
 */
#include "comm/kinn/agent_reconcile.h"

#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/kinn_api.h"
#include "comm/kinn/kinn_keys.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/plugin_queries.h"

namespace orvo::comm {

namespace {

const core::Logger& codes_log() {
    static const core::Logger l("orvo_server::codes");
    return l;
}

const core::Logger& identity_log() {
    static const core::Logger l("orvoai_identity");
    return l;
}

// An empty bot id owns nothing; without that test it would equal the empty bot_id of an unowned
// entry, which could then be removed as ours.
bool ours(const KinnAgentInfo& entry, std::string_view bot_id) { return !bot_id.empty() && entry.bot_id == bot_id; }

std::string short_id(const std::string& id) { return id.substr(0, 8); }

}  // namespace

bool is_bot_identity_slug(std::string_view slug) {
    // "bot_ab12" passes; "bot_ab12_helper" has another '_' after the prefix and does not.
    return slug.starts_with("bot_") && slug.substr(4).find('_') == std::string_view::npos;
}

bool is_own_bot_identity(const KinnAgentInfo& entry, std::string_view bot_id) {
    // The exact slug is enough here, whatever bot_id the entry carries; another identity slug also
    // needs our bot id.
    if (entry.slug == bot_slug(bot_id)) return true;
    return ours(entry, bot_id) && is_bot_identity_slug(entry.slug);
}

// The plan holds pointers into both vectors, so they must outlive it and stay unchanged while it
// is used.
ReconcilePlan plan_reconcile(const std::vector<KinnAgentInfo>& listed, const std::vector<ExposedAgent>& exposed,
                             std::string_view bot_id) {
    ReconcilePlan plan;
    std::unordered_set<std::string_view> exposed_slugs;
    exposed_slugs.reserve(exposed.size());
    for (const auto& a : exposed) exposed_slugs.insert(a.slug);
    std::unordered_map<std::string_view, std::string_view> remote_names;
    remote_names.reserve(listed.size());
    for (const auto& entry : listed) {
        // Foreign entries are left out of remote_names too, so the same slug registered by another
        // bot does not stop our own registration.
        if (!ours(entry, bot_id)) continue;
        remote_names[entry.slug] = entry.name;  // a repeated slug: the later entry
        // read_exposed_agents leaves the primary agent out, so the bot's own entry has no exposed
        // slug to protect it; without this test it would be deregistered.
        if (is_own_bot_identity(entry, bot_id) || exposed_slugs.contains(entry.slug)) continue;
        plan.removals.push_back(&entry);
    }
    for (const auto& a : exposed) {
        auto it = remote_names.find(a.slug);
        if (it != remote_names.end() && it->second == a.name) continue;
        plan.registrations.push_back(&a);
    }
    return plan;
}

StabilisePlan plan_stabilised(const std::vector<KinnAgentInfo>& listed, const std::vector<ExposedAgent>& exposed,
                              std::string_view bot_id) {
    std::unordered_map<std::string_view, std::string_view> local_ids;
    local_ids.reserve(exposed.size());
    for (const auto& a : exposed) local_ids[a.slug] = a.id;  // a shared slug: the later agent
    StabilisePlan plan;
    for (const auto& entry : listed) {
        // Tested before ownership, because an entry with the bot's exact slug counts even when its
        // bot_id is not ours.
        if (is_own_bot_identity(entry, bot_id)) {
            plan.pairs.emplace_back(std::string(db::k_primary_agent_id), entry.id);
            continue;
        }
        if (!ours(entry, bot_id)) continue;
        auto it = local_ids.find(entry.slug);
        if (it == local_ids.end())
            plan.unmatched.push_back(&entry);
        else
            plan.pairs.emplace_back(std::string(it->second), entry.id);
    }
    return plan;
}

std::optional<std::string> choose_personal_kinn(const std::vector<Kinn>& kinns,
                                                const std::optional<std::string>& stored) {
    if (kinns.empty()) return std::nullopt;
    // With Kinns A and B listed, a stored "B" gives B, while a stored "C" falls through to A.
    if (stored && !stored->empty())
        for (const auto& k : kinns)
            if (k.kinn_id == *stored) return k.kinn_id;
    return kinns.front().kinn_id;
}

std::expected<std::vector<ExposedAgent>, std::string> read_exposed_agents(
    const db::Store& store, std::string_view bot_id,
    const std::unordered_map<std::string, std::string>& definition_names) {
    // The largest possible limit, so that no row is cut off: an exposed agent missing here would
    // look un-exposed to plan_reconcile and be deregistered.
    auto rows = db::list_agents(store, std::numeric_limits<std::int64_t>::max());
    if (!rows) return std::unexpected(rows.error().to_string());
    std::vector<ExposedAgent> exposed;
    for (auto& row : *rows) {
        if (row.id == db::k_primary_agent_id || row.kinn_exposed == 0) continue;
        std::string name = row.name;
        if (auto it = definition_names.find(row.id);
            it != definition_names.end() && !it->second.empty() && it->second != row.name) {
            identity_log().info("reconcile: healing drifted local name from manifest",
                                {{"id", row.id}, {"db_name", row.name}, {"manifest_name", it->second}});
            // The rename is a repair on the side. When it fails, the definition's name is still
            // used below, so the slug and the registration do not depend on the write.
            if (auto r = db::rename_agent(store, row.id, it->second, row.description); !r)
                codes_log().warn("reconcile: failed to heal local name (non-fatal)",
                                 {{"id", row.id}, {"error", r.error().to_string()}});
            name = it->second;
        }
        // Built before the next line moves `name` away.
        std::string slug = join_slugs(bot_id, name);
        exposed.push_back({std::move(row.id), std::move(name), std::move(slug), std::move(row.description)});
    }
    return exposed;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> reconcile_agents(
    const CloudClient& client, const ReconcileInputs& in) {
    const db::Store& store = *in.store;
    auto kinns = list_bot_kinns(client);
    if (!kinns) return std::unexpected("list kinns: " + kinns.error());
    std::optional<std::string> stored;
    if (auto s = db::get_plugin_setting(store, "orvoai", "personal_kinn_id"); s) stored = *s;
    auto personal = choose_personal_kinn(*kinns, stored);
    // Belonging to no Kinn is not an error: the run ends with no pairs, and the remembered id is
    // left alone.
    if (!personal) return std::vector<std::pair<std::string, std::string>>{};
    if (in.personal_kinn_id) *in.personal_kinn_id->write() = *personal;
    // Saved only when the choice changed. A failed save does not disturb this run, which goes on
    // with `personal`.
    if (stored != personal)
        if (auto r = db::set_plugin_setting(store, "orvoai", "personal_kinn_id", *personal); !r)
            codes_log().warn("failed to persist personal_kinn_id", {{"error", r.error().to_string()}});

    auto listed = list_kinn_agents(client, *personal, false);
    if (!listed) return std::unexpected("list agents: " + listed.error());
    nlohmann::json remote = nlohmann::json::array();
    for (const auto& e : *listed) remote.push_back(e.slug + "#" + short_id(e.id));
    identity_log().info("reconcile_agents: START \u2014 remote kinn agents",
                        {{"kinn_id", *personal}, {"remote_count", listed->size()}, {"remote", remote.dump()}});

    // Must succeed before the first removal: taking a failed read for "no exposed agents" would
    // plan the removal of every registration but the bot's own.
    auto exposed = read_exposed_agents(store, in.bot_id, in.definition_names);
    if (!exposed) return std::unexpected("list local agents: " + exposed.error());

    auto plan = plan_reconcile(*listed, *exposed, in.bot_id);
    for (const auto* entry : plan.removals) {
        codes_log().info("reconcile: deregistering un-exposed agent",
                         {{"agent_slug", entry->slug}, {"agent_id", entry->id}});
        // A failed request does not hold up the others. A later run lists the Kinn afresh and so
        // plans the same change again if it is still needed.
        if (auto r = deregister_agent(client, *personal, entry->id); !r)
            codes_log().warn("reconcile: failed to deregister",
                             {{"agent_slug", entry->slug}, {"agent_id", entry->id}, {"error", r.error()}});
    }
    for (const auto* agent : plan.registrations) {
        identity_log().info("reconcile: registering/updating exposed agent (manifest name)",
                            {{"name", agent->name}, {"slug", agent->slug}});
        std::optional<std::string_view> description;
        if (!agent->description.empty()) description = agent->description;
        if (auto r = register_agent(client, *personal, agent->name, agent->slug, description); !r)
            codes_log().warn("reconcile: failed to register", {{"slug", agent->slug}, {"error", r.error()}});
    }

    std::vector<std::pair<std::string, std::string>> stabilised;
    // The first listing lacks the entries just registered and still holds those removed, so the
    // ids are taken from a new one. If this listing fails, `stabilised` stays empty and no chats
    // are synced, but the run still succeeds.
    auto again = list_kinn_agents(client, *personal, false);
    if (!again) {
        identity_log().warn("reconcile: stabilize pass \u2014 list_agents FAILED", {{"error", again.error()}});
    } else {
        identity_log().info("reconcile: stabilize pass \u2014 kinn agents to map", {{"count", again->size()}});
        auto matched = plan_stabilised(*again, *exposed, in.bot_id);
        for (const auto* entry : matched.unmatched)
            identity_log().warn("reconcile: remote agent has NO local match \u2014 not stabilized",
                                {{"slug", entry->slug}, {"kinn_agent_id", entry->id}});
        for (auto& [local, kinn_agent] : matched.pairs) {
            // Only a pair whose id was stored goes on to the chat phase and into the result; a
            // failed write leaves out that agent alone.
            if (auto r = db::set_agent_kinn_agent_id(store, local, kinn_agent); !r) {
                identity_log().warn(
                    "reconcile: FAILED to store kinn_agent_id",
                    {{"local_id", local}, {"kinn_agent_id", kinn_agent}, {"error", r.error().to_string()}});
                continue;
            }
            identity_log().info("reconcile: STABILIZED kinn id", {{"local_id", local}, {"kinn_agent_id", kinn_agent}});
            stabilised.emplace_back(std::move(local), std::move(kinn_agent));
        }
    }
    sync_reconciled_chats(client, {in.store, in.comm, in.mirrored, in.mirror_gap}, stabilised);
    codes_log().info("agent reconciliation complete");
    return stabilised;
}

}  // namespace orvo::comm
