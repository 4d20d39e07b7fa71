#include "tools/plugin_tool/channel_op.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/uuid.h"
#include "tools/os/path_checks.h"
#include "tools/os/shell_words.h"
#include "tools/plugin_tool/channel_replies.h"
#include "tools/tool_context.h"

namespace orvo::tools::plugin {
namespace {

const core::Logger log("orvo_tools::plugin_tool");

// A file leaves the machine through an upload: it must lie inside the
// agent's allowed folders (as written and as its links lead) and be no
// credential or key file.
std::optional<std::string> upload_refusal(const std::string& path, const ToolContext& ctx) {
    const auto absolute = os::lexical_absolute(os::expand_path_text(path));
    if (!absolute) return "BLOCKED: cannot upload " + os::quoted_form(path) + " — the path cannot be resolved.";
    const std::string linked = os::linked_form(*absolute).value_or(*absolute);
    if (!ctx.allowed_paths.empty() && !(os::path_within_allowed_dirs(*absolute, ctx.allowed_paths) &&
                                        os::path_within_allowed_dirs(linked, ctx.allowed_paths))) {
        std::string allowed;
        for (const auto& dir : ctx.allowed_paths) allowed += (allowed.empty() ? "" : ", ") + dir;
        return "BLOCKED: cannot upload " + os::quoted_form(path) + " — this agent is restricted to: " + allowed +
               ". Ask the owner to update the allowed directories in the Configure tab.";
    }
    if (auto sensitive = os::check_sensitive_path(path, "upload")) return "BLOCKED: " + *sensitive;
    return std::nullopt;
}

}  // namespace

ToolResult channel_op(std::string_view op_word, const PluginInput& input, const PluginToolState& state,
                      const ToolContext& ctx) {
    const std::string op(op_word);
    const std::string& plugin = input.resource;
    std::string agent;
    if (ctx.session_key.starts_with("agent:")) {
        std::string_view rest = std::string_view(ctx.session_key).substr(6);
        agent = std::string(rest.substr(0, rest.find(':')));
    }
    if (agent.empty())
        return tool_result_error("Cannot route `" + op + "` to channel plugin `" + plugin +
                                 "` — this run has no agent context. Channel ops only work inside agent-bound "
                                 "conversations or scheduled tasks that preserve their originating channel.");
    if (!state.bridges) return tool_result_error("Channel bridge registry not initialized — Orvo is still starting up.");
    auto bridge = state.bridges(agent + ":" + plugin);
    if (!bridge || !bridge->send || !bridge->replies)
        return tool_result_error("Channel plugin `" + plugin + "` is not running for agent `" + agent +
                                 "`. Enable it for this agent in Settings → Channels. (Real-time messaging ops "
                                 "{reply, post, upload, dm} only work when the bridge sidecar is live — there is no "
                                 "fallback CLI path.)");

    OpFlags flags = parse_op_flags(input.command);
    for (const auto& [key, value] : input.args) flags[key] = value;
    if (ctx.channel_context) {
        if (!flags.contains("channel") && !ctx.channel_context->channel_id.empty())
            flags["channel"] = ctx.channel_context->channel_id;
        if (!flags.contains("thread_ts") && ctx.channel_context->thread_ts)
            flags["thread_ts"] = *ctx.channel_context->thread_ts;
    }
    auto obj = build_op_json(op, flags);
    if (!obj) return tool_result_error("Channel op `" + op + "` for plugin `" + plugin + "`: " + obj.error());
    if (op == "upload")
        if (auto refused = upload_refusal((*obj)["path"].get<std::string>(), ctx)) return tool_result_error(*refused);

    const std::string req_id = core::new_uuid_v4();
    (*obj)["req_id"] = req_id;
    // The waiter is in the map before the operation leaves, so a report
    // that comes at once finds it; it leaves the map on every path.
    auto waiter = bridge->replies->expect(req_id);
    if (!bridge->send(*obj))
        return tool_result_error("Bridge for plugin `" + plugin + "` (agent `" + agent +
                                 "`) appears to have closed its stdin: channel closed. Restart the channel in "
                                 "Settings → Channels.");
    log.info("channel op routed through bridge; awaiting result",
             {{"plugin", plugin}, {"agent", agent}, {"op", op}, {"req_id", req_id}});
    const auto r = waiter->wait_for(state.channel_op_wait, ctx.cancel);
    using End = ChannelReplies::Waiter::End;
    switch (r.end) {
    case End::timed_out:
    case End::cancelled:
        return tool_result_error("Op `" + op + "` on plugin `" + plugin +
                                 "` timed out after 30s without a result from the bridge. The op may still complete "
                                 "asynchronously, but its outcome is unknown.");
    case End::dropped:
        return tool_result_error("Bridge for plugin `" + plugin + "` (agent `" + agent +
                                 "`) closed before reporting the result of `" + op +
                                 "`. The op may or may not have run on the platform — check the channel for evidence "
                                 "and retry if needed.");
    case End::replied: break;
    }
    if (r.outcome.ok) return tool_result_ok("Op `" + op + "` completed on plugin `" + plugin + "`.");
    return tool_result_error("Op `" + op + "` on plugin `" + plugin + "` failed: " +
                             r.outcome.error.value_or("unknown error"));
}

}  // namespace orvo::tools::plugin
