/*
 * Formats the result of a workflow run as one short line and stores it as a memory under the
 * binding's name. Recording first needs a learning mode that allows it and then the local user,
 * from whom the memory's owner is built; without either, nothing is written.
 */
#include "server/workflows/run_outcome.h"

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/utf8.h"
#include "db/entity_config_queries.h"
#include "db/memory_queries.h"
#include "db/profile_queries.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

}  // namespace

// A failed read, a missing config and an unset mode all give the same empty string, which callers
// treat as learning switched off.
std::string agent_learning_mode(const db::Store& store, std::string_view agent_id) {
    auto config = db::get_entity_config(store, "agent", agent_id);
    if (!config || !*config || !(*config)->learning_mode) return {};
    return core::ascii_lowercase(*(*config)->learning_mode);
}

std::string run_outcome_line(std::int64_t now_unix, std::string_view outcome, std::string_view detail) {
    std::string clean(detail);
    for (char& c : clean) {
        if (c == '\n') c = ' ';
    }
    constexpr std::size_t cap = 240;
    // The mark comes on top of the cap: a 300-byte detail keeps at most 240 bytes and then gets
    // the ellipsis.
    if (clean.size() > cap) clean = std::string(core::truncate_utf8_bytes(clean, cap)) + "\u2026";
    auto when = core::format_utc(now_unix, "%Y-%m-%d %H:%M UTC");
    return (when ? *when : std::string()) + " run " + std::string(outcome) + ": " + clean;
}

void record_run_outcome(const db::Store& store, std::string_view agent_id, std::string_view binding_name,
                        std::string_view outcome, std::string_view detail) {
    const std::string mode = agent_learning_mode(store, agent_id);
    if (mode != "auto" && mode != "staged") return;
    auto user = db::ensure_local_user(store);
    if (!user || user->empty()) return;
    // User "u1" with agent "a7" gives "u1:agent:a7"; an empty agent id gives plain "u1".
    const std::string owner = agent_id.empty() ? *user : *user + ":agent:" + std::string(agent_id);
    const std::string value = run_outcome_line(core::now_unix(), outcome, detail);
    if (auto ok = db::upsert_memory(store, k_workflow_history_namespace, binding_name, value, std::nullopt,
                                    std::nullopt, owner);
        !ok)
        log().warn("failed to record workflow run outcome",
                   {{"agent_id", std::string(agent_id)}, {"binding", std::string(binding_name)},
                    {"error", ok.error().to_string()}});
}

}  // namespace orvo::server
