#include "agent/tool_calls/tool_call.h"

#include <nlohmann/json.hpp>

#include "core/oneshot.h"
#include "core/runtime.h"
#include "tools/registry.h"

namespace orvo::agent {

std::optional<core::SemaphorePermit> acquire_tool_permit(core::Semaphore& tool_permits,
                                                         const core::CancellationToken& cancel) {
    return tool_permits.acquire_until(cancel);
}

std::optional<std::chrono::milliseconds> tool_timeout(const tools::ToolRegistry& registry, std::string_view name,
                                                      const nlohmann::json& input) {
    return registry.call_timeout(name, input);
}

std::optional<bool> category_switched_off(const std::optional<std::map<std::string, bool>>& permissions,
                                          std::string_view category) {
    if (!permissions) return std::nullopt;
    auto it = permissions->find(std::string(category));
    return it != permissions->end() && !it->second;
}

std::string tool_timed_out_text(std::string_view name, std::chrono::milliseconds timeout) {
    return "Tool '" + std::string(name) + "' timed out after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s";
}

namespace {

// The call itself, its permit held by the caller.
tools::ToolResult run_permitted(std::shared_ptr<const tools::ToolRegistry> registry, std::string name,
                                nlohmann::json input, const tools::ToolContext& ctx,
                                std::chrono::milliseconds default_timeout) {
    const auto timeout = tool_timeout(*registry, name, input).value_or(default_timeout);

    auto body_ctx = std::make_shared<tools::ToolContext>(ctx);
    body_ctx->cancel = ctx.cancel.child();
    auto held = std::make_shared<tools::HeldPermit>();
    auto [tx, rx] = core::oneshot<tools::ToolResult>();
    // On the process's elastic pool, detached: a body that ignores its token
    // may outlive the call; it keeps what it uses alive and its result goes
    // nowhere.
    core::Runtime::global().post(
        [registry, name, input = std::move(input), body_ctx, held, tx = std::move(tx)]() mutable {
            tx.send(tools::execute_tool(*registry, name, std::move(input), *body_ctx, held.get()));
            held->abandon();
        },
        "tool call");

    auto result = rx.recv_until(ctx.cancel, timeout);
    if (result) return std::move(*result);
    body_ctx->cancel.cancel();
    held->abandon();  // frees a screen or browser permit now
    if (result.error() == core::RecvError::Timeout) return tools::tool_result_error(tool_timed_out_text(name, timeout));
    if (result.error() == core::RecvError::Closed) return tools::tool_result_error("Error: tool '" + name + "' failed");
    return tools::tool_result_error("Error: tool call cancelled");
}

}  // namespace

tools::ToolResult run_tool_call(std::shared_ptr<const tools::ToolRegistry> registry, core::Semaphore& tool_permits,
                                std::string name, nlohmann::json input, const tools::ToolContext& ctx) {
    // A run cancelled before the call (or while it waited for its permit)
    // does not start the tool.
    if (ctx.cancel.is_cancelled()) return tools::tool_result_error("Error: tool call cancelled");
    auto permit = acquire_tool_permit(tool_permits, ctx.cancel);
    if (!permit || ctx.cancel.is_cancelled()) return tools::tool_result_error("Error: tool call cancelled");
    return run_permitted(std::move(registry), std::move(name), std::move(input), ctx, kDefaultToolTimeout);
}

tools::ToolResult run_tool_call(std::shared_ptr<const tools::ToolRegistry> registry,
                                concurrency::ConcurrencyController& permits, std::string name, nlohmann::json input,
                                const tools::ToolContext& ctx, std::chrono::milliseconds default_timeout) {
    if (ctx.cancel.is_cancelled()) return tools::tool_result_error("Error: tool call cancelled");
    auto permit = permits.acquire_tool_permit(ctx.cancel);
    if (!permit || ctx.cancel.is_cancelled()) return tools::tool_result_error("Error: tool call cancelled");
    return run_permitted(std::move(registry), std::move(name), std::move(input), ctx, default_timeout);
}

}  // namespace orvo::agent
