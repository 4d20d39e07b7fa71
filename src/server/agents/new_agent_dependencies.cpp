/*
 * Checks whether automatic installs apply, then hands the agents to one background task that
 * extracts each definition's dependencies and starts their cascade in list order.
 */
#include "server/agents/new_agent_dependencies.h"

#include <set>

#include "core/log.h"
#include "core/runtime.h"
#include "db/settings_row_queries.h"
#include "tools/install/code_installer.h"
#include "tools/install/dep_cascade.h"
#include "tools/install/deps_extract.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::agents");
    return l;
}

}  // namespace

void install_new_agent_dependencies(const db::Store& store, std::shared_ptr<const tools::InstallServices> installs,
                                    std::vector<NewAgentDefinition> agents) {
    if (agents.empty() || !installs) return;
    auto settings = db::get_settings(store);
    // A failed read, a missing row and any value but 1 all count as switched off.
    if (!settings || !*settings || (*settings)->auto_install_deps != 1) return;
    // The task owns the list and a share of `installs`, so it may outlive the caller; `store` is a
    // plain reference and is used only before this point.
    core::spawn(
        [installs = std::move(installs), agents = std::move(agents)] {
            for (const auto& a : agents) {
                auto refs = tools::extract_deps(a.definition);
                if (refs.empty()) continue;
                log().info("installing the dependencies of a new agent",
                           {{"agent", a.id}, {"count", std::to_string(refs.size())}});
                // Fresh for each agent, so what one agent's cascade visited is not skipped for the
                // next.
                std::set<std::string> seen;
                (void)tools::start_dependency_cascade(*installs, refs, seen);
            }
        },
        "agent dependencies");
}

}  // namespace orvo::server
