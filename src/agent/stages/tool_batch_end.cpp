// The end of a tool batch: screenshot descriptions, the steering pass and
// the batch summary.
#include <utility>

#include "agent/goals/objective.h"
#include "agent/input/image_descriptions.h"
#include "agent/prompt/steering.h"
#include "agent/prompt/system_prompt.h"
#include "agent/sessions/session_manager.h"
#include "agent/stages/tool_wiring.h"
#include "agent/tool_calls/tool_summary.h"
#include "config/models.h"
#include "core/utf8.h"

namespace orvo::agent::stages {
namespace {

constexpr std::string_view screenshot_unavailable_note =
    "\n\n[Screen Visual] A screenshot was captured (saved and available to the user), but automatic description was "
    "unavailable. Acknowledge the capture \xE2\x80\x94 do NOT say the tool returned no image.";

// A result's opening as the batch summary gets it: more than the summary
// shows, so that the secret screen sees a credential cut by the preview
// whole.
constexpr std::size_t summary_preview_bytes = 1000;

}  // namespace

bool describe_batch_screenshots(const RunCore& st, const Iteration& it, ToolPass& pass, const RunInput& in) {
    ai::ProviderHandle next = it.provider;
    if (!next) {
        auto providers = in.services.providers->snapshot();
        if (providers.empty()) return true;
        next = providers.front();
    }
    std::vector<ScreenshotResult> shots;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        const auto& slot = pass.slots[i];
        if (!slot || !slot->image_url) continue;
        shots.push_back({slot->call.name, slot->content, slot->image_url});
        at.push_back(i);
    }
    if (shots.empty()) return true;
    // The models.yaml vision route when it names this provider, else the
    // run's own model on the run's provider, else the provider's default.
    const auto catalog = config::load_models_config();
    std::optional<std::string_view> route;
    if (catalog.task_routing && !catalog.task_routing->vision.empty()) route = catalog.task_routing->vision;
    std::optional<std::string> own;
    if (next->id() == st.selected_provider_id && !st.selected_model.empty()) own = st.selected_model;
    const bool described = describe_tool_screenshots(shots, next, st.unattended, in.request.cancel_token, in.session_id,
                                                     vision_model(next->id(), route, own));
    for (std::size_t k = 0; k < shots.size(); ++k) {
        ToolOutcome& o = *pass.slots[at[k]];
        if (!shots[k].image_url) {
            o.content = std::move(shots[k].content);
            o.image_url.reset();
        } else if (!described && !next->accepts_tool_result_images()) {
            // Cancelled before this one was described: the stored result
            // says a screenshot was taken instead of holding the image.
            o.content += screenshot_unavailable_note;
            o.image_url.reset();
        }
    }
    return described;
}

BatchFacts batch_facts(const ToolPass& pass) {
    BatchFacts f;
    for (const auto& slot : pass.slots) {
        if (!slot) continue;
        if (slot->status && (*slot->status == 403 || *slot->status == 429)) f.blocked_status = slot->status;
        f.calls.push_back(slot->call);
        f.previews.emplace_back(core::truncate_utf8_bytes(slot->content, summary_preview_bytes));
    }
    return f;
}

namespace {

// The identical-arguments reminder belongs to the repetition guards: once
// the third identical call is made it takes the iteration's steering slot
// over a nudge of higher priority (sent once per text, and never in two
// consecutive requests, like every nudge).
bool queue_identical_call_reminder(RunCore& st, ToolPassState& tools, const prompt::SteeringContext& c) {
    prompt::SteeringState& steering = st.prompt.steering;
    if (steering.last_injection && c.iteration < *steering.last_injection + 2) return false;
    for (const auto& g : prompt::steering_registry()) {
        if (g.name != "duplicate_tool_call") continue;
        auto text = g.generate(c);
        if (!text || !tools.identical_call_reminders.insert(*text).second) return false;
        steering.fired[std::string(g.name)] = c.iteration;
        steering.last_injection = c.iteration;
        st.pending_reminders.push_back(wrap_system_reminder(*text));
        return true;
    }
    return false;
}

}  // namespace

void steer_after_batch(RunCore& st, ToolPassState& tools, const BatchFacts& facts, const RunInput& in) {
    prompt::SteeringContext c;
    // The conversation as stored now, the batch's results included; none
    // when it cannot be read.
    if (auto rows = get_session_messages(*in.services.sessions, in.session_id)) c.messages = std::move(*rows);
    c.recent_tool_names.assign(tools.call_history_names.begin(), tools.call_history_names.end());
    for (const auto& f : tools.call_history) c.tool_fingerprints.emplace_back(f.name, f.input, f.result);
    c.provider = st.selected_provider_id;
    if (auto rows = in.services.sessions->store()->list_session_work_tasks(in.session_id)) {
        for (const auto& row : *rows) c.tasks.push_back({row.id, row.description.value_or(row.prompt), row.status});
    }
    c.user_message = in.request.prompt;
    c.objective = st.active_task;
    c.agent_name = st.prompt.agent_name.empty() ? std::string("Orvo") : st.prompt.agent_name;
    if (in.services.objectives) c.session_mode = in.services.objectives->work_modes.get_work_mode(in.session_id);
    c.channel = in.request.channel;
    c.iteration = st.iteration;
    c.quota_warning = st.quota_warning_text;
    c.failed_iterations = st.consecutive_error_iterations;
    c.max_iterations = in.request.max_iterations;
    c.blocked_status = facts.blocked_status;
    c.action_only_voice = st.unattended && prompt::action_only_voice_channel(in.request.channel);
    // The soul of the system prompt's Soul section; none when that section
    // is left out.
    if (st.prompt.soul && !st.prompt.soul->empty()) c.soul = st.prompt.soul;
    c.presence = st.presence_state;
    c.user_returned = st.user_just_returned;
    if (queue_identical_call_reminder(st, tools, c)) return;
    if (auto nudge = prompt::run_steering(c, st.prompt.steering)) st.pending_reminders.push_back(std::move(*nudge));
}

void refresh_reference_docs(RunCore& st, const ToolPassState& tools) {
    std::string text;
    for (const auto& [key, doc] : tools.doc_cache) {
        if (!text.empty()) text += "\n\n";
        text += "[" + key + "]\n" + doc;
    }
    st.prompt.reference_docs = std::move(text);
}

void summarize_batch(const RunCore& st, const Iteration& it, BatchFacts facts, const RunInput& in) {
    if (!in.services.tool_batch_summaries || facts.calls.empty()) return;
    auto batch = make_tool_batch(std::move(facts.calls), std::move(facts.previews), it.response_text,
                                 in.services.tool_registry.get());
    const auto cheap = in.services.models ? in.services.models->select_cheap_model() : std::nullopt;
    start_tool_batch_summary(in.services.providers->snapshot(), std::move(batch), st.run_model, in.events,
                             cheap.value_or(std::string()));
}

}  // namespace orvo::agent::stages
