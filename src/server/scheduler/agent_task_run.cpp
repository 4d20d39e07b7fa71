#include "server/scheduler/agent_task_run.h"

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "core/log.h"
#include "core/time.h"
#include "db/agent_queries.h"
#include "db/store.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::scheduler");
    return l;
}

// The task's agent when its row exists; the main agent (empty) otherwise.
std::string run_agent_id(const db::CronJob& job, const db::Store* store) {
    if (!job.agent_id || job.agent_id->empty() || store == nullptr) return {};
    auto row = db::get_agent(*store, *job.agent_id);
    return (row && *row) ? *job.agent_id : std::string();
}

JobOutcome run_agent_task(const agent::Runner& runner, RunRegistry* runs, EventHub* hub, const db::Store* store,
                          const db::CronJob& job, const core::CancellationToken& cancel) {
    const std::string session = "cron-" + job.name;
    const auto token = cancel.child();
    RunHandle handle;
    if (runs) handle = runs->register_run(session, "main", "Cron: " + job.name, "cron", "cron", std::nullopt, token);

    agent::RunRequest req;
    req.session_key = session;
    req.prompt = job.message ? *job.message : job.command;
    if (job.instructions && !job.instructions->empty()) req.extra_reminder = *job.instructions;
    req.channel = "cron";
    req.agent_id = run_agent_id(job, store);
    req.full_access = false;
    req.origin = tools::Origin::System;
    req.unattended = true;
    req.cancel_token = token;
    auto events = runner.run(std::move(req));
    if (!events) {
        log().error("agent run failed", {{"job", job.name}, {"error", events.error().message}});
        return JobOutcome{{}, false, events.error().message};
    }
    JobOutcome out{{}, true, std::nullopt};
    while (auto event = events->recv()) {
        if (handle.cells()) handle.cells()->last_activity = static_cast<std::uint64_t>(std::max<std::int64_t>(core::now_unix(), 0));
        if (const auto* text = std::get_if<agent::TextDelta>(&*event)) {
            out.output += text->text;
            if (hub) hub->broadcast_event("chat_stream", nlohmann::json{{"session_id", session}, {"content", text->text}});
        } else if (const auto* failed = std::get_if<agent::RunFailed>(&*event)) {
            out.success = false;
            out.error = failed->message;
        } else if (agent::is_done(*event)) {
            break;
        }
    }
    return out;
}

}  // namespace

std::function<JobOutcome(const db::CronJob&, const core::CancellationToken&)> agent_task_runner(
    std::shared_ptr<const agent::Runner> runner, std::shared_ptr<RunRegistry> runs, std::shared_ptr<EventHub> hub,
    std::shared_ptr<db::Store> store) {
    if (!runner) return {};
    return [runner = std::move(runner), runs = std::move(runs), hub = std::move(hub), store = std::move(store)](
               const db::CronJob& job, const core::CancellationToken& cancel) {
        return run_agent_task(*runner, runs.get(), hub.get(), store.get(), job, cancel);
    };
}

}  // namespace orvo::server
