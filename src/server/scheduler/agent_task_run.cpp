#include "server/scheduler/agent_task_run.h"

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "core/log.h"
#include "core/text.h"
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

struct RunPlace {
    std::string session;
    std::string entity;
    std::string channel;
    std::string agent_id;
    bool stream_to_clients = false;
};

// The task's message, else (tasks made from a conversation) its command.
std::string task_prompt(const db::CronJob& job) {
    if (job.message && !job.message->empty()) return *job.message;
    return job.command;
}

// One unattended run of the task's prompt, its text collected.
JobOutcome collect_run(const agent::Runner& runner, RunRegistry* runs, EventHub* hub, const db::CronJob& job,
                       const RunPlace& place, const core::CancellationToken& cancel, std::string_view refused_message) {
    const auto token = cancel.child();
    RunHandle handle;
    if (runs) handle = runs->register_run(place.session, place.entity, "Cron: " + job.name, "cron", place.channel,
                                          std::nullopt, token);
    agent::RunRequest req;
    req.session_key = place.session;
    req.prompt = task_prompt(job);
    if (job.instructions && !job.instructions->empty()) req.extra_reminder = *job.instructions;
    req.channel = place.channel;
    req.agent_id = place.agent_id;
    req.full_access = false;
    req.origin = tools::Origin::System;
    req.unattended = true;
    req.cancel_token = token;
    auto events = runner.run(std::move(req));
    if (!events) {
        log().error(refused_message, {{"job", job.name}, {"error", events.error().message}});
        return JobOutcome{{}, false, events.error().message};
    }
    JobOutcome out{{}, true, std::nullopt};
    while (auto event = events->recv()) {
        if (handle.cells()) {
            handle.cells()->last_activity = static_cast<std::uint64_t>(std::max<std::int64_t>(core::now_unix(), 0));
        }
        if (const auto* text = std::get_if<agent::TextDelta>(&*event)) {
            out.output += text->text;
            if (hub && place.stream_to_clients) {
                hub->broadcast_event("chat_stream", nlohmann::json{{"session_id", place.session}, {"content", text->text}});
            }
        } else if (const auto* failed = std::get_if<agent::RunFailed>(&*event)) {
            out.success = false;
            out.error = failed->message;
        } else if (agent::is_done(*event)) {
            break;
        }
    }
    return out;
}

JobOutcome run_channel_bound(const agent::Runner& runner, RunRegistry* runs, const BridgeLookup& bridges,
                             const db::CronJob& job, const SavedChannel& ctx, const core::CancellationToken& cancel) {
    const std::string& agent_id = *job.agent_id;
    const RunPlace place{"agent:" + agent_id + ":" + ctx.kind + ":" + ctx.channel_id, agent_id, ctx.kind, agent_id,
                         false};
    JobOutcome out = collect_run(runner, runs, nullptr, job, place, cancel, "channel-bound agent run failed");
    if (!out.success) return out;
    const std::string_view answer = core::trim_unicode(out.output);
    if (answer.empty()) return out;
    const std::string key = agent_id + ":" + ctx.kind;
    const core::LogFields fields{{"job", job.name}, {"agent", agent_id}, {"plugin", ctx.kind}};
    auto sender = bridges ? bridges(key) : std::nullopt;
    if (!sender) {
        log().warn("scheduler: response generated but channel bridge `" + key + "` is not running; dropping", fields);
        out.success = false;
        out.error = "channel bridge `" + key + "` not running — enable " + ctx.kind + " for agent " + agent_id +
                    " in Settings → Channels";
        return out;
    }
    nlohmann::json op{{"op", "post"}, {"channel", ctx.channel_id}, {"text", std::string(answer)}};
    if (ctx.thread_ts) op["thread_ts"] = *ctx.thread_ts;
    if (!(*sender)(op)) {
        log().warn("scheduler: failed to forward post to channel bridge",
                   {{"job", job.name}, {"agent", agent_id}, {"plugin", ctx.kind}, {"error", "channel closed"}});
        out.success = false;
        out.error = "bridge send: channel closed";
        return out;
    }
    log().info("scheduler: posted channel-bound cron response via bridge",
               {{"job", job.name}, {"agent", agent_id}, {"plugin", ctx.kind}, {"channel", ctx.channel_id}});
    return out;
}

JobOutcome run_agent_task(const agent::Runner& runner, RunRegistry* runs, EventHub* hub, const db::Store* store,
                          const BridgeLookup& bridges, const db::CronJob& job, const core::CancellationToken& cancel) {
    // Without a prompt there is nothing to ask a model.
    if (task_prompt(job).empty())
        return JobOutcome{{}, false, std::string("No prompt/message configured for agent task")};
    const bool has_agent = job.agent_id && !job.agent_id->empty();
    if (has_agent && job.channel_ctx_json && !job.channel_ctx_json->empty()) {
        auto ctx = read_saved_channel(*job.channel_ctx_json);
        if (ctx) return run_channel_bound(runner, runs, bridges, job, *ctx, cancel);
        log().warn("scheduler: invalid channel_ctx_json on cron job; running without channel context",
                   {{"job", job.name}, {"error", ctx.error()}});
    }
    const RunPlace place{"cron-" + job.name, "main", "cron", run_agent_id(job, store), true};
    return collect_run(runner, runs, hub, job, place, cancel, "agent run failed");
}

}  // namespace

std::expected<SavedChannel, std::string> read_saved_channel(const std::string& text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::unexpected(std::string("not a JSON object"));
    auto text_member = [&](const char* name) -> std::optional<std::string> {
        auto it = j.find(name);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto kind = text_member("kind");
    if (!kind) return std::unexpected(std::string("missing field `kind`"));
    auto channel = text_member("channel_id");
    if (!channel) return std::unexpected(std::string("missing field `channel_id`"));
    SavedChannel out{std::move(*kind), std::move(*channel), std::nullopt};
    if (auto it = j.find("thread_ts"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(std::string("invalid type of field `thread_ts`"));
        out.thread_ts = it->get<std::string>();
    }
    return out;
}

std::function<JobOutcome(const db::CronJob&, const core::CancellationToken&)> agent_task_runner(
    std::shared_ptr<const agent::Runner> runner, std::shared_ptr<RunRegistry> runs, std::shared_ptr<EventHub> hub,
    std::shared_ptr<db::Store> store, BridgeLookup bridges) {
    if (!runner) return {};
    return [runner = std::move(runner), runs = std::move(runs), hub = std::move(hub), store = std::move(store),
            bridges = std::move(bridges)](const db::CronJob& job, const core::CancellationToken& cancel) {
        return run_agent_task(*runner, runs.get(), hub.get(), store.get(), bridges, job, cancel);
    };
}

}  // namespace orvo::server
