#include "tools/event_tool/event_tool.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"
#include "core/process.h"
#include "core/schedule.h"
#include "core/utf8.h"
#include "db/cron_queries.h"
#include "tools/error_hints.h"
#include "tools/event_tool/event_call_rules.h"
#include "tools/event_tool/relative_time.h"
#include "tools/os/shell_command.h"
#include "tools/registry.h"
#include "tools/session_agent.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_tools::event_tool");
    return l;
}

constexpr std::int64_t k_list_limit = 100;
constexpr std::int64_t k_history_limit = 10;
constexpr int k_bash_timeout_seconds = 120;

std::string text_member(const json& input, const char* key) { return input_text(input, key).value_or(""); }

ToolResult missing_name(const std::string& action) {
    return tool_result_error(
        missing_param_error(action, "name", "event(action: \"" + action + "\", name: \"daily-report\")"));
}

// {"channel_id","kind","thread_ts"} in that order, compact.
std::optional<std::string> channel_context_json(const ToolContext& ctx) {
    if (!ctx.channel_context) return std::nullopt;
    nlohmann::ordered_json j = {{"channel_id", ctx.channel_context->channel_id},
                                {"kind", ctx.channel_context->kind},
                                {"thread_ts", ctx.channel_context->thread_ts ? nlohmann::ordered_json(
                                                                                   *ctx.channel_context->thread_ts)
                                                                             : nlohmann::ordered_json(nullptr)}};
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

struct Outcome {
    bool success = false;
    std::string text;
};

class EventTool final : public Tool {
public:
    explicit EventTool(EventToolParts parts) : p_(std::move(parts)) {}

    std::string_view name() const override { return "event"; }
    std::string description() const override {
        return "Scheduling & reminders — one-time and recurring time-based triggers.\n"
               "USE THIS when: user mentions \"every\", \"remind me\", \"daily\", \"weekly\", \"in X minutes\", or any "
               "time-based trigger.\n"
               "NOT for a created/named agent's recurring duties — those belong on the agent itself via "
               "agent(resource: \"registry\", ..., automations/add_automations). Use event only for YOUR OWN reminders "
               "and standalone tasks.\n"
               "Prefer task_type: \"agent\" — this means YOU execute the task when it fires, with full access to all "
               "your tools and memory.\n\n"
               "One-time reminders (use \"at\" with relative time):\n"
               "- event(action: \"create\", name: \"call-dovra\", at: \"in 10 minutes\", task_type: \"agent\", prompt: "
               "\"Remind user to call Dovra\")\n\n"
               "Recurring tasks (use \"cron\" expression: second minute hour day month weekday):\n"
               "- event(action: \"create\", name: \"morning-brief\", cron: \"0 0 8 * * 1-5\", task_type: \"agent\", "
               "prompt: \"Check today's calendar and send a summary\")\n\n"
               "Management:\n"
               "- event(action: \"list\") — List all reminders\n"
               "- event(action: \"delete\", name: \"...\") — Remove a reminder\n"
               "- event(action: \"pause\", name: \"...\") / event(action: \"resume\", name: \"...\") — Pause or resume\n"
               "- event(action: \"run\", name: \"...\") — Trigger immediately\n"
               "- event(action: \"history\", name: \"...\") — View execution history\n\n"
               "Common cron patterns: \"0 0 9 * * 1-5\" (9am weekdays), \"0 30 8 * * *\" (8:30am daily), \"0 0 */2 * * "
               "*\" (every 2h)";
    }
    json input_schema() const override {
        auto str = [](std::string_view d) { return json{{"type", "string"}, {"description", d}}; };
        json props = {
            {"action",
             {{"type", "string"},
              {"enum", {"create", "list", "delete", "pause", "resume", "run", "history"}},
              {"description", "Action to perform"}}},
            {"name", str("Task name (unique identifier)")},
            {"cron", str("Cron expression: second minute hour day month weekday [year] (e.g. \"0 30 9 * * *\" = 9:30 "
                         "AM daily, \"0 30 9 * * * *\" with year wildcard)")},
            {"at", str("Relative time for one-shot tasks (e.g. \"in 5 minutes\", \"in 1 hour\"). Converted to a cron "
                       "expression automatically.")},
            {"task_type",
             {{"type", "string"},
              {"enum", {"bash", "agent"}},
              {"description", "Task type: bash (shell command) or agent (LLM prompt)"}}},
            {"command", str("Shell command (for bash tasks)")},
            {"prompt", str("Agent prompt (for agent tasks)")},
        };
        return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"action"}}};
    }
    const CallRules& call_rules() const override { return event_call_rules(); }

    ToolResult execute(const ToolContext& ctx, json input) const override {
        if (!input.is_object() || !input.contains("action") || !input["action"].is_string() ||
            (input.contains("resource") && !input["resource"].is_string()))
            return tool_result_error("Failed to parse input: the input must be an object with a text \"action\"");
        const std::string action = input["action"].get<std::string>();
        if (action == "create") return create(ctx, input);
        if (action == "list") return list();
        if (action == "delete" || action == "pause" || action == "resume") return change(action, input);
        if (action == "run") return run(input);
        if (action == "history") return history(input);
        return tool_result_error("Unknown action: " + action +
                                 ". Available: create, list, delete, pause, resume, run, history");
    }

private:
    std::optional<std::string> screen(const std::string& command) const {
        return p_.safeguard->check_tool_safeguards(
            "shell", json{{"resource", "bash"}, {"action", "exec"}, {"command", command}});
    }

    ToolResult create(const ToolContext& ctx, const json& input) const {
        const auto name = text_member(input, "name");
        if (name.empty())
            return tool_result_error(missing_param_error(
                "create", "name",
                R"(event(action: "create", name: "daily-report", cron: "0 30 9 * * *", command: "echo hello"))"));
        std::string schedule = text_member(input, "cron");
        if (schedule.empty()) schedule = text_member(input, "schedule");
        if (schedule.empty()) {
            const auto at = text_member(input, "at");
            if (at.empty())
                return tool_result_error(
                    R"(Either 'cron' or 'at' is required. Use cron: "0 30 9 * * *" or at: "in 5 minutes".)");
            auto made = relative_time_to_cron(at, p_.now(), p_.zone());
            if (!made)
                return tool_result_error("Could not parse '" + at +
                                         "'. Use format like 'in 5 minutes', 'in 1 hour', 'in 30 seconds'.");
            schedule = *made;
        } else if (auto parsed = core::CronSchedule::parse(core::parse_schedule_phrase(schedule)); !parsed) {
            return tool_result_error("Invalid cron expression '" + schedule + "': " + parsed.error().message);
        }
        const std::string task_type = input.contains("task_type") ? text_member(input, "task_type") : "bash";
        std::string command;
        std::optional<std::string> message;
        if (task_type == "agent") {
            message = text_member(input, "prompt");
        } else {
            command = text_member(input, "command");
            if (command.empty())
                return tool_result_error(missing_param_error(
                    "create", "command",
                    R"(event(action: "create", name: "cleanup", cron: "0 0 0 * * *", command: "rm -rf /tmp/cache/*"))"));
            if (auto refusal = screen(command))
                return tool_result_error("Refusing to schedule this command: " + *refusal);
        }
        const auto agent_id = session_agent_id(ctx.session_key, false);
        const auto channel = channel_context_json(ctx);
        db::NewCronJob row{.name = name, .schedule = schedule, .command = command, .task_type = task_type};
        if (message) row.message = *message;
        if (agent_id) row.agent_id = *agent_id;
        if (channel) row.channel_ctx_json = *channel;
        auto job = db::create_cron_job(*p_.store, row);
        if (!job) return tool_result_error("Failed to create task: " + job.error().to_string());
        return tool_result_ok("Created scheduled task '" + name + "' (id=" + std::to_string(job->id) +
                              "): " + schedule + " (" + task_type + ")");
    }

    ToolResult list() const {
        auto jobs = db::list_cron_jobs(*p_.store, k_list_limit, 0);
        if (!jobs) return tool_result_error("Failed to list tasks: " + jobs.error().to_string());
        if (jobs->empty()) return tool_result_ok("No scheduled tasks.");
        std::string out = std::to_string(jobs->size()) + " scheduled tasks:";
        for (const auto& j : *jobs)
            out += "\n- " + j.name + " [" + (j.enabled.value_or(0) != 0 ? "enabled" : "disabled") + "] (" +
                   j.task_type + ") — " + j.schedule;
        return tool_result_ok(std::move(out));
    }

    // Delete, pause and resume: an unknown name changes nothing and says so.
    ToolResult change(const std::string& action, const json& input) const {
        const auto name = text_member(input, "name");
        if (name.empty()) return missing_name(action);
        auto job = db::get_cron_job_by_name(*p_.store, name);
        if (!job) return tool_result_error("Failed to " + action + ": " + job.error().to_string());
        if (!*job) return tool_result_error("Task '" + name + "' not found");
        if (action == "delete") {
            auto removed = db::delete_cron_job_by_name(*p_.store, name);
            if (!removed) return tool_result_error("Failed to delete: " + removed.error().to_string());
            if (*removed == 0) return tool_result_error("Task '" + name + "' not found");
            return tool_result_ok("Deleted task: " + name);
        }
        auto done = action == "pause" ? db::disable_cron_job(*p_.store, name) : db::enable_cron_job(*p_.store, name);
        if (!done) return tool_result_error("Failed to " + action + ": " + done.error().to_string());
        return tool_result_ok((action == "pause" ? "Paused task: " : "Resumed task: ") + name);
    }

    ToolResult history(const json& input) const {
        const auto name = text_member(input, "name");
        if (name.empty()) return missing_name("history");
        auto job = db::get_cron_job_by_name(*p_.store, name);
        if (!job) return tool_result_error("Failed to find task: " + job.error().to_string());
        if (!*job) return tool_result_error("Task '" + name + "' not found");
        auto runs = db::list_cron_history(*p_.store, (*job)->id, k_history_limit, 0);
        if (!runs) return tool_result_error("Failed to get history: " + runs.error().to_string());
        if (runs->empty()) return tool_result_ok("No execution history for '" + name + "'.");
        std::string out = "History for '" + name + "':";
        for (const auto& r : *runs) {
            const bool ok = r.success.value_or(0) != 0;
            // A failed run keeps its text as the error.
            const auto& text = ok ? r.output : (r.error ? r.error : r.output);
            out += std::string("\n- [") + (ok ? "OK" : "FAIL") + "] " + (text && !text->empty() ? *text : "-");
        }
        return tool_result_ok(std::move(out));
    }

    Outcome run_bash(const std::string& command) const {
        if (auto refusal = screen(command)) return {false, "Refusing to run this command: " + *refusal};
        const auto sc = os::build_shell_command(command, std::nullopt, {}, os::ShellMode::Foreground);
        core::ProcessOptions opts;
        opts.program = sc.program;
        opts.args = sc.args;
        opts.env = sc.env;
        opts.cwd = sc.cwd;
        opts.own_process_group = true;
        opts.timeout = std::chrono::seconds(k_bash_timeout_seconds);
        auto r = core::run_process(opts);
        if (!r) return {false, "Failed to execute: " + r.error().message()};
        if (r->timed_out) return {false, "Command timed out after 120s"};
        std::string text = core::to_utf8_lossy(r->stdout_text);
        if (!r->stderr_text.empty()) text += "\n[stderr] " + core::to_utf8_lossy(r->stderr_text);
        return {r->exited_ok(), std::move(text)};
    }

    Outcome run_task(const db::CronJob& job) const {
        if (job.task_type == "bash") return run_bash(job.command);
        if (job.task_type == "agent") {
            if (!job.message || job.message->empty()) return {false, "No prompt configured for agent task"};
            auto runner = p_.agent_runner ? p_.agent_runner->get() : AgentTaskRunner();
            if (!runner)
                return {false, "Agent task '" + job.name + "' — runner not available. Run via the scheduler or API."};
            auto answer = runner(job);
            if (!answer) return {false, "Agent task failed: " + answer.error()};
            return {true, *answer};
        }
        return {false, "Unknown task type: " + job.task_type};
    }

    ToolResult run(const json& input) const {
        const auto name = text_member(input, "name");
        if (name.empty()) return missing_name("run");
        auto job = db::get_cron_job_by_name(*p_.store, name);
        if (!job) return tool_result_error("Failed to find task: " + job.error().to_string());
        if (!*job) return tool_result_error("Task '" + name + "' not found");
        auto entry = db::create_cron_history(*p_.store, (*job)->id);
        if (!entry) return tool_result_error("Failed to create history: " + entry.error().to_string());
        const Outcome outcome = run_task(**job);
        // Bookkeeping after the run has started never hides its outcome.
        const auto text = std::optional<std::string_view>(outcome.text);
        core::warn_if_failed(log(), "event run: failed to close the history row",
                             db::finish_cron_history(*p_.store, entry->id, outcome.success,
                                                     outcome.success ? text : std::nullopt,
                                                     outcome.success ? std::nullopt : text));
        core::warn_if_failed(log(), "event run: failed to record the run",
                             db::record_cron_run(*p_.store, (*job)->id, outcome.success ? std::nullopt : text));
        if (outcome.success) return tool_result_ok("Task '" + name + "' executed successfully:\n" + outcome.text);
        return tool_result_error("Task '" + name + "' failed:\n" + outcome.text);
    }

    EventToolParts p_;
};

}  // namespace

std::shared_ptr<Tool> make_event_tool(EventToolParts parts) {
    if (!parts.store || !parts.safeguard) return nullptr;
    return std::make_shared<EventTool>(std::move(parts));
}

}  // namespace orvo::tools
