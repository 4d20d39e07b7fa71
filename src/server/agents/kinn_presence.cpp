/*
 * Carries changes of an agent's visibility to the cloud without holding up the caller. The three
 * functions that change it share in_background, which builds the client, runs the one exchange and
 * passes any error text to a callback that logs it. They differ in what they check first:
 * show_in_kinn reads the agent's row, the other two need only a store.
 */
#include "server/agents/kinn_presence.h"

#include <functional>
#include <thread>
#include <utility>

#include "comm/cloud/cloud_client.h"
#include "comm/kinn/agent_exposure.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/plugin_queries.h"
#include "tools/install/install_services_slot.h"
#include "tools/install/install_tasks.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}

using Outcome = std::expected<void, std::string>;

// `work` with the linked account's client, on the install tasks when the
// program has them (a shutdown waits for it), else on a task of its own.
void in_background(const KinnPresence& kinn, std::string name,
                   std::function<Outcome(const comm::CloudClient&, const comm::ExposureTarget&)> work,
                   std::function<void(const std::string&)> failed) {
    // The job keeps its own copy of `kinn`, whose shared pointers hold the store and the id alive,
    // because it may run after the caller has returned.
    auto job = [kinn, work = std::move(work), failed = std::move(failed)] {
        // The client is built inside the job, so the settings are read when it runs, and a failure
        // to build it reaches the same `failed` callback as a failed exchange.
        auto client = comm::cloud_client_from_settings(*kinn.store, kinn.api_base_url);
        Outcome done = client ? work(**client, comm::ExposureTarget{.store = kinn.store,
                                                                    .bot_id = (*client)->bot_id(),
                                                                    .personal_kinn_id = kinn.personal_kinn_id})
                              : std::unexpected(client.error().text());
        if (!done) failed(done.error());
    };
    auto services = kinn.tasks ? kinn.tasks->get() : nullptr;
    // The slot may be absent, still empty, or hold services without background tasks; each case
    // falls through to the detached thread.
    if (services && services->background) {
        // The cancellation token is not passed on, so an exchange that has begun runs to its end.
        services->background->start(std::move(name), [job](const core::CancellationToken&) { job(); });
        return;
    }
    std::thread(std::move(job)).detach();
}

}  // namespace

// The pointer returned is never null: a missing setting and a failed read both give a lock holding
// none, and only the failed read is warned about.
std::shared_ptr<core::RwLock<std::optional<std::string>>> start_personal_kinn(const db::Store& store) {
    std::optional<std::string> id;
    if (auto stored = db::get_plugin_setting(store, "orvoai", "personal_kinn_id"); !stored)
        log().warn("failed to read personal Kinn id", {{"error", stored.error().to_string()}});
    else if (*stored)
        id = **stored;
    return std::make_shared<core::RwLock<std::optional<std::string>>>(std::move(id));
}

// Either sign is enough, since an agent switched to unexposed can still hold an entry's id. A
// failed read counts as false.
bool may_be_in_kinn(const db::Store& store, const std::string& agent_id) {
    auto row = db::get_agent(store, agent_id);
    return row && *row && ((*row)->kinn_exposed != 0 || (*row)->kinn_agent_id);
}

void show_in_kinn(const KinnPresence& kinn, std::string agent_id) {
    if (!kinn.store) return;
    // Publishing an agent to others is the user's choice, never an activation's.
    auto row = db::get_agent(*kinn.store, agent_id);
    // A failed read, a missing row and an unexposed agent all end here without a log line.
    if (!row || !*row || (*row)->kinn_exposed == 0) return;
    in_background(
        kinn, "kinn registration",
        [agent_id](const comm::CloudClient& client, const comm::ExposureTarget& target) {
            return comm::apply_agent_exposure(client, target, agent_id, true);
        },
        [name = (*row)->name](const std::string& error) {
            log().warn("failed to register agent in kinn", {{"agent", name}, {"error", error}});
        });
}

// The caller's `exposed` decides, as the row is not read here; `name` serves only the warning.
void sync_kinn_exposure(const KinnPresence& kinn, std::string agent_id, std::string name, bool exposed) {
    if (!kinn.store) return;
    in_background(
        kinn, "kinn exposure",
        [agent_id, exposed](const comm::CloudClient& client, const comm::ExposureTarget& target) {
            return comm::apply_agent_exposure(client, target, agent_id, exposed);
        },
        [name, exposed](const std::string& error) {
            log().warn("failed to sync agent kinn exposure", {{"agent", name}, {"exposed", exposed}, {"error", error}});
        });
}

// Goes by name and reads no row here, so the caller needs no agent id.
void withdraw_from_kinn(const KinnPresence& kinn, std::string name) {
    if (!kinn.store) return;
    in_background(
        kinn, "kinn deregistration",
        [name](const comm::CloudClient& client, const comm::ExposureTarget& target) -> Outcome {
            // The value of a successful withdrawal is dropped, because the shared job type reports
            // only success or error text.
            auto withdrawn = comm::withdraw_agent(client, target, name);
            if (!withdrawn) return std::unexpected(withdrawn.error());
            return {};
        },
        [name](const std::string& error) {
            log().warn("failed to deregister agent from kinn", {{"agent", name}, {"error", error}});
        });
}

}  // namespace orvo::server
