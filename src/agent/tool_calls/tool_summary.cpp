#include "agent/tool_calls/tool_summary.h"

#include <nlohmann/json.hpp>

#include "agent/memory/memory_guard.h"
#include "agent/memory/memory_tasks.h"
#include "agent/side_call.h"
#include "agent/tool_calls/tool_call_keys.h"
#include "config/models.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent {
namespace {

const core::Logger& summarizer_log() {
    static const core::Logger l("orvo_agent::summarizer");
    return l;
}

constexpr std::size_t batch_text_cap = 2000;
constexpr std::string_view withheld = "(withheld)";

// The input with every credential-shaped text value (the memory guard's
// secret detector) replaced by "(withheld)".
nlohmann::json screened_input(const nlohmann::json& input) {
    if (input.is_string()) {
        const auto& text = input.get_ref<const std::string&>();
        return memory::detect_secret(text) ? nlohmann::json(withheld) : input;
    }
    if (input.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = input.begin(); it != input.end(); ++it) out[it.key()] = screened_input(it.value());
        return out;
    }
    if (input.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& v : input) out.push_back(screened_input(v));
        return out;
    }
    return input;
}

}  // namespace

ToolBatch make_tool_batch(std::vector<ai::ToolCall> calls, std::vector<std::string> results, std::string intent,
                          const tools::ToolRegistry* registry) {
    ToolBatch batch{std::move(calls), std::move(results), std::move(intent), {}};
    for (const auto& call : batch.calls)
        batch.secret.push_back(stored_call_rules_of(registry, call.name)->reveals_secrets(*call.input));
    return batch;
}

std::string tool_batch_text(const ToolBatch& batch) {
    std::string text;
    text.reserve(batch_text_cap);
    if (!batch.intent.empty()) {
        text += "Intent: ";
        text += core::truncate_utf8_bytes(batch.intent, 200);
        text += '\n';
    }
    for (std::size_t i = 0; i < batch.calls.size() && text.size() < batch_text_cap; ++i) {
        const auto& call = batch.calls[i];
        const bool secret = i < batch.secret.size() && batch.secret[i];
        std::string line = "- " + call.name + " | in: ";
        line +=
            secret
                ? std::string(withheld)
                : std::string(core::truncate_utf8_bytes(
                      screened_input(*call.input).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 300));
        line += " | out: ";
        if (i >= batch.results.size()) {
            line += "(no result)";
        } else {
            // A result holding something credential-shaped is withheld whole.
            line += secret || memory::detect_secret(batch.results[i])
                        ? withheld
                        : core::truncate_utf8_bytes(batch.results[i], 300);
        }
        line += '\n';
        const std::size_t room = batch_text_cap - text.size();
        if (line.size() <= room) {
            text += line;
            continue;
        }
        text += core::truncate_utf8_bytes(line, room);
        break;
    }
    return text;
}

ai::ChatRequest tool_summary_request(std::string text, std::string model) {
    ai::ChatRequest r;
    ai::Message m;
    m.role = "user";
    m.content = std::move(text);
    r.messages.push_back(std::move(m));
    r.system = std::string(tool_summary_instruction);
    r.model = std::move(model);
    r.max_tokens = 100;
    r.temperature = 0;
    r.enable_thinking = false;
    return r;
}

std::optional<std::string> summarize_tool_batch(const std::vector<ai::ProviderHandle>& providers,
                                                const ToolBatch& batch, std::string_view aux,
                                                std::string_view run_model, std::chrono::milliseconds limit,
                                                std::string_view cheap_model) {
    if (batch.calls.empty()) return std::nullopt;
    auto route = choose_side_route(providers, aux, run_model, cheap_model);
    if (!route) return std::nullopt;
    auto answer = run_side_call(*route->provider, tool_summary_request(tool_batch_text(batch), route->model), limit);
    if (!answer) {
        summarizer_log().warn("tool summary provider call failed", {{"error", answer.error().text}});
        return std::nullopt;
    }
    if (answer->error_event) {
        summarizer_log().warn("tool summary generation error", {{"error", *answer->error_event}});
        return std::nullopt;
    }
    const std::string_view summary = core::trim_unicode(answer->text);
    if (summary.empty()) return std::nullopt;
    summarizer_log().debug("tool batch summary generated", {{"summary", summary}});
    return std::string(summary);
}

void start_tool_batch_summary(std::vector<ai::ProviderHandle> providers, ToolBatch batch, std::string run_model,
                              RunEventSenderHandle events, std::string cheap_model) {
    if (batch.calls.empty() || providers.empty() || !events) return;
    // Tracked with the run's other background work, so that the shutdown
    // waits a bounded time for it.
    memory::track_in_flight_task(core::spawn(
        [providers = std::move(providers), batch = std::move(batch), run_model = std::move(run_model),
         events = std::move(events), cheap_model = std::move(cheap_model)] {
            const auto catalog = config::load_models_config();
            const std::string aux = catalog.task_routing ? catalog.task_routing->aux : std::string();
            if (auto summary =
                    summarize_tool_batch(providers, batch, aux, run_model, tool_summary_time_limit, cheap_model)) {
                (void)events->send(ToolSummary{std::move(*summary)});
            }
        },
        "tool summary"));
}

}  // namespace orvo::agent
