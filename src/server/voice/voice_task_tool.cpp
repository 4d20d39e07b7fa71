#include "server/voice/voice_task_tool.h"

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "core/text.h"
#include "server/chat/chat_run.h"
#include "server/runs/run_registry.h"
#include "server/voice/voice_turns.h"
#include "tools/tool_context.h"

namespace orvo::server {

namespace {

constexpr std::string_view kNeedsTask = "The orvo tool needs a `task` string describing what to do.";

// The content and "ok" of an "orvo" call.
std::pair<std::string, bool> run_task(const nlohmann::json& args, const RunStarter& runs,
                                      const std::optional<std::string>& chat_id, const tools::ToolContext& context) {
    auto it = args.find("task");
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return {std::string(kNeedsTask), false};
    }
    if (chat_id && runs.store) ensure_voice_chat(*runs.store, *chat_id, context.session_key);
    if (!runs.runner) return {"The task failed: the agent runner is not running", false};
    // As every chat run starts: under the agent's own permissions and
    // grants, shown among the running runs, never with full access.
    const std::string agent_id = context.agent_id && *context.agent_id != "assistant" ? *context.agent_id : "";
    ChatRunRequest chat = agent_chat_request(runs.store.get(), agent_id, context.session_key, "voice");
    chat.prompt = it->get<std::string>();
    RunHandle shown = register_chat_run(runs, chat, run_display_name(runs, chat));
    auto events = runs.runner->run(agent_run_request(chat, false));
    if (!events) return {"The task failed: " + events.error().message, false};
    std::string text;
    std::optional<std::string> failure;
    while (auto e = events->recv()) {
        if (const auto* d = std::get_if<agent::TextDelta>(&*e)) {
            text += d->text;
        } else if (const auto* f = std::get_if<agent::RunFailed>(&*e)) {
            failure = f->message;
        } else if (agent::is_done(*e)) {
            break;
        }
    }
    if (failure) return {"The task failed: " + *failure, false};
    if (core::trim_unicode(text).empty()) return {"The task completed but produced no text summary.", true};
    return {std::move(text), true};
}

}  // namespace

nlohmann::json voice_tool_arguments(std::string_view arguments) {
    auto v = nlohmann::json::parse(arguments, nullptr, false);
    for (int again = 0; again < 2 && v.is_string(); ++again) {
        v = nlohmann::json::parse(v.get_ref<const std::string&>(), nullptr, false);
    }
    return v.is_object() ? v : nlohmann::json::object();
}

std::string voice_tool_output(std::string_view content, bool ok) {
    return nlohmann::json{{"content", std::string(content)}, {"ok", ok}}.dump();
}

void run_voice_tool_call(std::string arguments, std::string name, const RunStarter& runs, std::string call_id,
                         std::optional<std::string> chat_id, std::shared_ptr<tools::ToolContext> context,
                         core::Sender<VoiceToolResult> results) {
    std::string output;
    if (name == "orvo") {
        auto [content, ok] = run_task(voice_tool_arguments(arguments), runs, chat_id, *context);
        output = voice_tool_output(content, ok);
    } else {
        output = voice_tool_output("Unknown function '" + name + "'.", false);
    }
    (void)results.send({std::move(call_id), std::move(output)});
}

}  // namespace orvo::server
