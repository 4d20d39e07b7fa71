#include "tools/ask_user.h"

#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

// Takes out the entry of `id` unless the hub already did (or another
// question replaced it, whose entry stays).
void leave(PendingAsks& table, const std::string& id) {
    std::lock_guard lk(table.mu);
    auto it = table.value.find(id);
    if (it != table.value.end() && it->second.receiver_gone()) table.value.erase(it);
}

}  // namespace

bool answer_pending_ask(PendingAsks& table, const std::string& request_id, std::string answer) {
    std::lock_guard lk(table.mu);
    auto node = table.value.extract(request_id);
    if (node.empty()) return false;
    node.mapped().send(std::move(answer));  // a call that stopped waiting drops it
    return true;
}

std::optional<std::string> ask_user(nlohmann::json widgets, const ToolContext& ctx, std::string_view prompt,
                                    std::optional<std::chrono::milliseconds> limit) {
    if (!ctx.ask_announcer || !ctx.pending_asks) return std::nullopt;
    PendingAsks& table = *ctx.pending_asks;
    const std::string id = core::new_uuid_v4();
    std::optional<std::string> answer;
    {
        auto [tx, rx] = core::oneshot<std::string>();
        {
            std::lock_guard lk(table.mu);
            table.value.insert_or_assign(id, std::move(tx));
        }
        if (ctx.ask_announcer(id, std::string(prompt), std::move(widgets))) {
            auto got = rx.recv_until(ctx.cancel, limit);
            if (got) answer = std::move(*got);
        }
    }  // the receiving end is closed here, so the entry reads as abandoned
    leave(table, id);
    return answer;
}

}  // namespace orvo::tools
