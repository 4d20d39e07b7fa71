#include "mcp/progress_relay.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "agent/run_events.h"

namespace orvo::mcp {
namespace {

std::string number_text(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

std::string progress_text(const McpProgress& p) {
    if (!p.message.empty()) return p.message;
    std::string text = number_text(p.progress);
    if (p.total) text += "/" + number_text(*p.total);
    return text;
}

ProgressSink run_progress_sink(std::shared_ptr<agent::RunEventSender> events, std::string tool) {
    if (!events) return {};
    return [events = std::move(events), tool = std::move(tool)](const McpProgress& p) {
        nlohmann::json details = {{"current_operation", progress_text(p)}, {"progress", p.progress}, {"tool", tool}};
        if (p.total) details["total"] = *p.total;
        (void)events->send(agent::SubagentProgress{std::make_shared<const nlohmann::json>(std::move(details)), nullptr});
    };
}

}  // namespace orvo::mcp
