/*
 * Turns a chat request into one agent run on a lane and reports it as frames to the hub and, for a
 * run with a reply target, to its reply sink. RunStarter::start registers the run, announces the
 * chat and enqueues a lane task. That task starts the agent, whose events come back through a
 * relay into handle(), on the threads that send them. The task's own thread ticks until the end or
 * a stop, closes the relay and writes the last frames. A full ending also leaves a finished
 * record, which feeds the check for an automatic continuation.
 */
#include "server/chat/chat_run.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/goals/goal_tracker.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent/tool_calls/tool_call_keys.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "db/profile_queries.h"
#include "db/settings_row_queries.h"
#include "server/chat/auto_continue.h"
#include "server/chat/chat_queue.h"
#include "server/chat/gateway_usage.h"
#include "server/chat/run_media.h"
#include "server/chat/run_memory_trim.h"
#include "server/chat/tool_phrases.h"
#include "server/chat/work_documents.h"
#include "server/runs/browser_cleanup.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "tools/os/standing_places.h"
#include "wire/answers.h"

namespace orvo::server {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

// One member of a sub-agent event's details (an object of its sender's
// making), when it has the type its frame's schema gives it.
template <class T>
void take_detail(std::optional<T>& to, const json& details, const char* key) {
    // A missing key or a value of another type leaves the member unset, so one odd detail does not
    // cost the frame its other members.
    const auto it = details.find(key);
    if (it == details.end()) return;
    if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) to = it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) to = it->template get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (it->is_number_integer()) to = it->template get<std::int64_t>();
    } else {
        // The remaining case is a floating-point member, which also takes whole numbers: a
        // progress of 3 becomes 3.0. The integer case above does not take 3.0.
        if (it->is_number()) to = it->template get<double>();
    }
}

// The details of a sub-agent's start, progress or end, into the members of
// its frame's record (each frame names the ones its senders write).
template <class Data>
void take_subagent_details(Data& d, const agent::SharedJson& details) {
    // Without a details object the frame still goes out, with only the members framed() gave it.
    if (!details || !details->is_object()) return;
    const json& j = *details;
    take_detail(d.task_id, j, "task_id");
    if constexpr (requires { d.description; }) take_detail(d.description, j, "description");
    if constexpr (requires { d.agent_type; }) take_detail(d.agent_type, j, "agent_type");
    if constexpr (requires { d.total_count; }) take_detail(d.total_count, j, "total_count");
    if constexpr (requires { d.success; }) take_detail(d.success, j, "success");
    // One member stands for its group: a record with tool_count must also have token_count, and
    // one with current_operation must have text, tool, progress and total, or this does not
    // compile.
    if constexpr (requires { d.tool_count; }) {
        take_detail(d.tool_count, j, "tool_count");
        take_detail(d.token_count, j, "token_count");
    }
    if constexpr (requires { d.current_operation; }) {
        take_detail(d.current_operation, j, "current_operation");
        take_detail(d.text, j, "text");
        take_detail(d.tool, j, "tool");
        take_detail(d.progress, j, "progress");
        take_detail(d.total, j, "total");
    }
}

// The tick refreshes the registry and the typing sign while the agent is silent; the flush
// interval is the least time between two frames of streamed text sent from on_text().
constexpr auto kTick = std::chrono::seconds(4);
constexpr auto kStreamFlush = std::chrono::milliseconds(25);

// The code point at the start (or the end) of UTF-8 text; 0 for empty text.
char32_t first_code_point(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    // The lead byte gives the length; a stray continuation byte or a sequence cut short is
    // returned as the bare byte. For C3 A9 the length is 2, the mask 0x7f >> 2 keeps 3, and 3 << 6
    // with the 0x29 of the second byte gives 0xE9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (len == 1 || s.size() < static_cast<std::size_t>(len)) return c;
    char32_t cp = c & (0x7f >> len);
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
    return cp;
}

char32_t last_code_point(std::string_view s) {
    if (s.empty()) return 0;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, three steps at most, since a
    // UTF-8 sequence has no more than four bytes; malformed text therefore cannot send it back
    // through the whole string.
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80 && s.size() - i < 4) --i;
    return first_code_point(s.substr(i));
}


// The working state of one run task.
class ChatRunTask {
public:
    // The body reads the members, not the parameters, because those have been moved from by then.
    // The sink is made here, before the run waits in its lane, and stays null without a reply
    // target or a sink factory.
    ChatRunTask(RunStarter state, ChatRunRequest req, RunHandle handle, std::string display_name, bool full_access)
        : state_(std::move(state)),
          req_(std::move(req)),
          handle_(std::move(handle)),
          display_name_(std::move(display_name)),
          full_access_(full_access) {
        if (req_.reply_target && state_.reply_sinks)
            channel_ = state_.reply_sinks(state_, *req_.reply_target, req_.session_key, display_name_);
    }

    void run() {
        // Set before anything is sent, because framed() puts it into the frames of this run.
        turn_id_ = core::new_uuid_v4();
        // Stopped while it waited for its turn: it never reaches the agent.
        if (req_.cancel.is_cancelled()) {
            // This ending and the one after a failed start skip finish(), so take_finished() gives
            // nothing and no automatic continuation is looked at.
            forget_queued();
            send_cancelled();
            send_complete();
            handle_.release();
            return;
        }
        // The agent's events are handled on the threads that send them, in
        // their order: no hand-off between the agent and the hub. This task
        // keeps the run's progress ticking and notices the end or the stop.
        auto over = req_.cancel.child();
        // The child token ends the loop below for either reason: a stop reaches it from the
        // request's token, and the relay's second callback cancels it when the senders are gone.
        // Cancelling the child leaves the request's token alone, which is how the two are told
        // apart afterwards.
        auto relay = std::make_shared<agent::RunEventRelay>(
            [this](const agent::RunEvent& event) {
                touch();
                handle(event);
            },
            [over] { over.cancel(); });
        // Set before the start, since events may arrive on other threads while start() is still
        // running and on_text() measures from this time.
        last_ui_flush_ = Clock::now();
        if (channel_) channel_->typing(true);
        // The relay is shared with the run, and this function keeps its own reference so that it
        // can close it later.
        auto started = start(relay);
        // Stored by the runner now, or refused with the error sent below.
        forget_queued();
        if (!started) {
            log().warn("agent run failed", {{"error", started.error().message}});
            send_error(started.error().message);
            send_complete();
            handle_.release();  // the short ending: leave the registry
            return;
        }
        auto next_tick = Clock::now();
        const auto& token = req_.cancel;
        while (true) {
            auto now = Clock::now();
            if (now >= next_tick) {
                // Ticks missed during a long delay are skipped, not made up: with the next tick
                // due at 4 s and the clock at 9 s, one tick runs and the next is due at 12 s. The
                // first comes at once, as next_tick starts at the present.
                tick();
                while (next_tick <= now) next_tick += kTick;
            }
            if (over.is_cancelled()) break;  // stopped, or every sender of the run is gone
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
            // At least one millisecond, so that a tick that has just fallen due does not pass a
            // zero or negative wait.
            over.wait_for(std::max(wait, std::chrono::milliseconds(1)));
        }
        // From here on this thread alone writes the run's frames; what the
        // agent still sends is dropped, and it learns that nobody listens.
        relay->close();
        // Asks the request's own token, not the child, which is cancelled after an ordinary end as
        // well.
        const bool cancelled = token.is_cancelled();
        if (cancelled) {
            // Text still held back goes out before the cancelled frame. A stopped run then goes
            // through finish() like any other, so its clients get chat_cancelled followed by
            // chat_complete.
            flush();
            send_cancelled();
        }
        finish();
    }

    // The run has ended: what its caller held for it is let go.
    void end_hold() {
        // The finished record holds a copy of the request, so the hold has to be dropped in both
        // places.
        req_.held_until_end.reset();
        if (finished_) finished_->request.held_until_end.reset();
    }

    // The finished run for the check after it; none after the short ending.
    std::optional<FinishedRun> take_finished() {
        auto f = std::move(finished_);
        // A moved-from optional still counts as holding a value; without the reset a second call
        // would return an emptied record.
        finished_.reset();
        return f;
    }

private:
    std::expected<void, agent::RunError> start(std::shared_ptr<agent::RunEventRelay> relay) {
        // A missing runner is reported the same way as a refusal by the runner, so run() has one
        // path for both.
        if (!state_.runner) return std::unexpected(agent::RunError{"agent runner not available"});
        agent::RunRequest r = agent_run_request(req_, full_access_);
        // Created before the runner is called, because touch() reads it as soon as the first event
        // arrives. The runner counts iterations and tool calls in it and this side only reads
        // them.
        progress_ = std::make_shared<agent::RunProgress>();
        progress_->run_id = handle_.run_id();
        r.progress = progress_;
        return state_.runner->run(std::move(r), std::move(relay));
    }

    void forget_queued() {
        if (req_.queued_message_id && state_.store) forget_queued_message(*state_.store, *req_.queued_message_id);
        // Clearing the id makes a further call do nothing and keeps it out of the request copied
        // into the finished record.
        req_.queued_message_id.reset();
    }

    // A frame's data record with the members every frame of the run carries:
    // its conversation, agent and turn, and the agent that asked for it.
    template <class Data>
    Data framed() const {
        // The session id is plain text in some records and optional JSON in others, hence the
        // choice at compile time. A record without an agent, turn or origin member cannot be built
        // here; the approval and ask frames are filled by hand.
        Data d;
        if constexpr (std::is_same_v<decltype(d.session_id), core::OptionalJson>)
            d.session_id = json(req_.session_key);
        else
            d.session_id = req_.session_key;
        d.agent_id = req_.agent_id;
        d.turn_id = turn_id_;
        d.origin_agent_id = req_.origin_agent_id;
        return d;
    }

    void send(std::string type, json data) const {
        // Without a hub the frame is dropped and the run carries on.
        if (state_.hub) state_.hub->broadcast_event(std::move(type), std::move(data));
    }

    // The run's end after a stop, or before it began.
    void send_cancelled() const { send("chat_cancelled", json(framed<wire::answers::ChatCancelledFrameData>())); }
    void send_complete() const { send("chat_complete", json(framed<wire::answers::ChatCompleteFrameData>())); }
    void send_error(const std::string& text) const {
        auto ev = framed<wire::answers::ChatErrorFrameData>();
        ev.error = text;
        send("chat_error", json(ev));
    }

    // The run's progress as the registry shows it.
    void touch() {
        // Reached from the relay's callback as well as from the ticking thread, so the figures are
        // passed on through stores and loads on shared cells. A run without a registry entry has
        // no cells to fill.
        const auto& cells = handle_.cells();
        if (!cells) return;
        // The clamp keeps a clock set before 1970 from turning into a huge unsigned time.
        cells->last_activity.store(static_cast<std::uint64_t>(std::max<std::int64_t>(0, core::now_unix())));
        if (progress_) {
            cells->iteration_count.store(progress_->iteration.load());
            cells->tool_call_count.store(progress_->tool_calls.load());
        }
    }

    void tick() {
        touch();
        if (channel_) channel_->typing(true);
    }

    void flush() {
        // No empty frames, so callers may flush whenever order matters without asking first.
        if (ui_buffer_.empty()) return;
        auto ev = framed<wire::answers::ChatStreamFrameData>();
        ev.content = std::move(ui_buffer_);
        // A moved-from string has no specified content, so it is emptied explicitly before more
        // text is added.
        ui_buffer_.clear();
        send("chat_stream", json(ev));
        last_ui_flush_ = Clock::now();
    }

    void on_text(const std::string& delta) {
        // Words before and after a tool result or summary would run together, so a blank line goes
        // between them unless either side already has white space: "Checking." and "Found it." are
        // parted, "Checking.\n" and "Found it." are not. The test has to run before the new text
        // is appended.
        const bool separator = separator_due_ && !full_text_.empty() &&
                               !core::is_unicode_space(last_code_point(full_text_)) && !delta.empty() &&
                               !core::is_unicode_space(first_code_point(delta));
        if (separator) {
            full_text_ += "\n\n";
            ui_buffer_ += "\n\n";
        }
        separator_due_ = false;
        // The sink gets the unchanged text and a flag, so it can place the break in its own way,
        // while the two buffers take the blank line itself.
        if (channel_) channel_->text(delta, separator);
        full_text_ += delta;
        ui_buffer_ += delta;
        // Small pieces are gathered into one frame. With pieces 10, 20 and 30 ms after the last
        // flush, the first two wait and the third sends all of them. If no further piece comes,
        // the rest goes out at the next tool start, stream retry or the end of the run.
        if (Clock::now() - last_ui_flush_ >= kStreamFlush) flush();
    }

    // The phrases recorded when the call started (for a call never seen
    // start, the tool's fixed phrase or the generic one): the past one, or
    // for a call that ended in an error, what was tried and that it failed.
    std::string outcome_of(const std::string& tool_id, const std::string& name, bool failed) {
        // The entry is used up by the first result, so the map holds only calls without one; a
        // second result for the same id gets the fallback phrases. A failed call is worded from
        // the present phrase because the past one would say that it succeeded.
        if (auto it = tool_outcomes_.find(tool_id); it != tool_outcomes_.end()) {
            auto phrases = std::move(it->second);
            tool_outcomes_.erase(it);
            return failed ? failed_tool_phrase(phrases.present) : std::move(phrases.past);
        }
        const auto rules = agent::call_rules_of(state_.tools.get(), name);
        // Without a recorded start the input is unknown, so the phrase is made from a null input.
        if (failed) return failed_tool_phrase(tool_activity_phrase(*rules, name, json()).present);
        if (auto past = tool_past_phrase(*rules, name)) return *past;
        return generic_tool_phrase(name).past;
    }

    static json value_or_null(const agent::SharedJson& value) { return value ? *value : json(nullptr); }

    // One frame (or none) per run event, and the run's end state.
    void handle(const agent::RunEvent& event) {
        // There is no catch-all handler, so an event type added to the variant has to be given its
        // case here before this compiles.
        std::visit(agent::overloaded{
                       [&](const agent::TextDelta& e) { on_text(e.text); },
                       [&](const agent::ThinkingDelta& e) {
                           auto ev = framed<wire::answers::ThinkingFrameData>();
                           ev.content = e.text;
                           send("thinking", json(ev));
                           if (channel_) channel_->typing(true, "thinking");
                       },
                       [&](const agent::ToolStart& e) {
                           // Buffered text goes out first, so that the words written before the
                           // call arrive ahead of its frame.
                           flush();
                           auto ev = framed<wire::answers::ToolStartFrameData>();
                           ev.tool_id = e.tool_id;
                           ev.tool = e.name;
                           ev.input = value_or_null(e.input);
                           auto phrases = tool_activity_phrase(*agent::call_rules_of(state_.tools.get(), e.name),
                                                               e.name, e.input ? *e.input : json());
                           ev.label = phrases.present;
                           // Kept until the result of the same id, which carries no input to make
                           // the phrases from.
                           tool_outcomes_[e.tool_id] = phrases;
                           if (channel_)
                               channel_->tool_start(phrases.present, e.name, e.tool_id,
                                                    e.input ? e.input->dump() : std::string("null"));
                           send("tool_start", json(ev));
                       },
                       [&](const agent::ToolResult& e) {
                           auto ev = framed<wire::answers::ToolResultFrameData>();
                           ev.tool_id = e.tool_id;
                           ev.tool_name = e.name;
                           ev.result = json(e.content);
                           ev.is_error = e.is_error;
                           // Taken once for both the frame and the sink, since outcome_of()
                           // removes the entry it reads.
                           auto outcome = outcome_of(e.tool_id, e.name, e.is_error);
                           ev.outcome = json(outcome);
                           ev.payload = value_or_null(e.payload);
                           // Text that follows is a new stretch of the answer; on_text() decides
                           // whether it needs the blank line.
                           separator_due_ = true;
                           send("tool_result", json(ev));
                           if (channel_)
                               channel_->tool_result(e.content, std::move(outcome), e.name, e.tool_id, e.is_error);
                           // A failed call adds no artifacts, even if its text names a file. A
                           // result may give two: the file its text refers to and its picture.
                           if (!e.is_error) {
                               collect_artifact(e.content);
                               if (e.image_url) add_artifact(*e.image_url);
                           }
                       },
                       [&](const agent::ToolSummary& e) {
                           auto ev = framed<wire::answers::ToolSummaryFrameData>();
                           ev.summary = e.summary;
                           separator_due_ = true;
                           send("tool_summary", json(ev));
                       },
                       [&](const agent::UsageReport& e) {
                           auto ev = framed<wire::answers::UsageFrameData>();
                           ev.input_tokens = e.usage.input_tokens;
                           ev.output_tokens = e.usage.output_tokens;
                           ev.cache_read_input_tokens = e.usage.cache_read_input_tokens;
                           ev.cache_creation_input_tokens = e.usage.cache_creation_input_tokens;
                           ev.overhead_tokens = e.usage.overhead_tokens;
                           // Read from the shared gateway figures, which the quota event below
                           // updates, not from this usage event.
                           ev.balance = gateway_balance_json(state_.gateway_usage.get());
                           send("usage", json(ev));
                       },
                       [&](const agent::QuotaWarning& e) {
                           // The record's credit figures are the gateway's latest.
                           if (state_.gateway_usage) state_.gateway_usage->store(e.limits);
                           // The limits are stored even when there is nothing to say, so the next
                           // usage frame has them; only a warning with text becomes a frame.
                           if (e.message.empty()) return;
                           auto ev = framed<wire::answers::QuotaWarningFrameData>();
                           ev.message = e.message;
                           send("quota_warning", json(ev));
                       },
                       [&](const agent::ApprovalRequest& e) {
                           wire::answers::ApprovalRequestFrameData ev;
                           ev.session_id = json(req_.session_key);
                           ev.request_id = e.request_id;
                           ev.tool = e.tool;
                           ev.input = value_or_null(e.input);
                           send("approval_request", json(ev));
                           if (channel_) channel_->approval(e.request_id, e.tool);
                       },
                       [&](const agent::AskRequest& e) {
                           wire::answers::AskRequestFrameData ev;
                           ev.session_id = json(req_.session_key);
                           ev.request_id = e.request_id;
                           ev.prompt = e.prompt;
                           // Absent widgets and a JSON null both leave the member unset. The sink
                           // is given a plain pointer, null when the event has none.
                           if (e.widgets && !e.widgets->is_null()) ev.widgets = *e.widgets;
                           send("ask_request", json(ev));
                           if (channel_) channel_->ask(e.request_id, e.prompt, e.widgets.get());
                       },
                       [&](const agent::PlanApproval& e) {
                           auto ev = framed<wire::answers::PlanApprovalFrameData>();
                           ev.request_id = e.request_id;
                           ev.plan = json(e.plan);
                           if (e.tools && !e.tools->is_null()) ev.tools = *e.tools;
                           send("plan_approval", json(ev));
                       },
                       [&](const agent::SubagentStart& e) {
                           auto ev = framed<wire::answers::SubagentStartFrameData>();
                           take_subagent_details(ev, e.details);
                           send("subagent_start", json(ev));
                       },
                       [&](const agent::SubagentProgress& e) {
                           // The object test comes first because value() throws on other JSON
                           // types. Research progress passes its payload on whole, while ordinary
                           // progress picks typed members out of the details.
                           if (e.payload && e.payload->is_object() &&
                               e.payload->value("kind", json()) == "research_progress") {
                               auto ev = framed<wire::answers::ResearchProgressFrameData>();
                               ev.data = *e.payload;
                               send("research_progress", json(ev));
                           } else {
                               auto ev = framed<wire::answers::SubagentProgressFrameData>();
                               take_subagent_details(ev, e.details);
                               send("subagent_progress", json(ev));
                           }
                       },
                       [&](const agent::SubagentComplete& e) {
                           auto ev = framed<wire::answers::SubagentCompleteFrameData>();
                           take_subagent_details(ev, e.details);
                           send("subagent_complete", json(ev));
                       },
                       [&](const agent::ControlNotice& e) {
                           // Remembered for finish(), which repeats reason and text in
                           // chat_complete. The notice is shown as an error now but does not set
                           // errored_, so the finished record does not count it as a failure.
                           stop_reason_ = e.stop_reason;
                           stop_notice_ = e.text;
                           send_error(e.text);
                       },
                       [&](const agent::StreamRetry& e) {
                           // What came before the break goes out first: the
                           // page ends that bubble there, and the retry's
                           // words start the next one.
                           flush();
                           auto ev = framed<wire::answers::StreamRetryFrameData>();
                           ev.error = e.error;
                           ev.attempt = static_cast<std::int64_t>(e.attempt);
                           ev.kept = e.kept;
                           send("stream_retry", json(ev));
                       },
                       [&](const agent::RunFailed& e) {
                           // Only marks and reports the failure. The loop in run() still waits for
                           // the senders to go or for a stop, and finish() sends the closing
                           // frame.
                           errored_ = true;
                           send_error(e.message);
                       },
                       [](const agent::RunDone&) {},
                   },
                   event);
    }

    // A file the run's own tool wrote, once, as a URL the file route serves.
    void collect_artifact(const std::string& result) {
        if (auto written = written_file_reference(result)) add_artifact(*written);
    }

    // A reference to a file of the run (a picture's data URL becomes a file),
    // once, as a URL the file route serves.
    void add_artifact(std::string_view reference) {
        auto data_dir = config::resolve_data_dir();
        // Without a data directory there is nothing to resolve the reference against, and it is
        // left out quietly.
        if (!data_dir) return;
        auto url = resolve_media_url(*data_dir, reference);
        // Compared after resolving, so two spellings that lead to the same URL are listed once, in
        // the order of their first appearance.
        if (url && std::find(artifacts_.begin(), artifacts_.end(), *url) == artifacts_.end())
            artifacts_.push_back(std::move(*url));
    }

    std::optional<std::string> chat_id() const {
        if (!state_.sessions) return std::nullopt;
        // Two steps: the session key gives the session's id, which gives the chat's. Nothing comes
        // back when there is no session manager or no session for the key.
        auto session = state_.sessions->session_id_for_key(req_.session_key);
        if (!session || session->empty()) return std::nullopt;
        return state_.sessions->resolve_chat_id(*session);
    }

    // The artifacts as the clients and the stored answer see them: the
    // documents as versions, everything else as its bare URL.
    json artifact_values(const std::optional<std::string>& chat) const {
        json values = json::array();
        auto data_dir = config::resolve_data_dir();
        // Versions need the chat, the store and the data directory; if any is missing the
        // artifacts are still reported, as bare URLs.
        if (chat && !artifacts_.empty() && state_.store && data_dir) {
            auto message = db::get_last_assistant_message_id(*state_.store, *chat);
            // A view into `message`, which has to stay alive through the call below. If the lookup
            // fails or finds no answer, the documents are versioned without a message id.
            std::optional<std::string_view> message_id;
            if (message && *message) message_id = **message;
            return version_work_documents(*state_.store, *data_dir, *chat, message_id, artifacts_);
        }
        for (const auto& a : artifacts_) values.push_back(a);
        return values;
    }

    void finish() {
        // After a stop this finds an empty buffer and does nothing; after an ordinary end it sends
        // the last words ahead of chat_complete.
        flush();
        if (channel_) channel_->finish(FinalReply{req_.agent_id, full_text_.size(), artifacts_});
        auto ev = framed<wire::answers::ChatCompleteFrameData>();
        // The chat is looked up only for a run with artifacts, as nothing else here needs it.
        const auto chat = artifacts_.empty() ? std::nullopt : chat_id();
        json artifacts = artifact_values(chat);
        // Copied, because the same values are written to the stored answer below.
        ev.artifacts = artifacts;
        if (stop_reason_) {
            ev.stop_reason = *stop_reason_;
            ev.stop_notice = stop_notice_;
        }
        // Sent before the artifacts are stored, so a failed write is only logged and clients still
        // learn that the run is over.
        send("chat_complete", json(ev));
        if (chat && !artifacts.empty() && state_.store) {
            std::vector<json> values(artifacts.begin(), artifacts.end());
            if (auto stored = db::set_last_assistant_artifacts(*state_.store, *chat, values); !stored)
                log().warn("failed to persist artifacts on message",
                           {{"error", stored.error().to_string()}, {"chat_id", *chat}});
        }
        // What the check after the run reads; the run leaves the registry first.
        finished_ = FinishedRun{req_, handle_.run_id(), full_text_, errored_, req_.cancel.is_cancelled()};
        // Last, because the finished record above reads the run id from the handle and the closing
        // frame should precede the run's leaving the registry.
        handle_.release();
    }

    RunStarter state_;
    ChatRunRequest req_;
    RunHandle handle_;
    std::string display_name_;
    bool full_access_;
    std::shared_ptr<agent::RunProgress> progress_;
    std::string turn_id_;
    // The whole answer with its added blank lines, never cut back; its length goes to the sink and
    // its text to the finished record.
    std::string full_text_;
    // The tail of the answer not yet sent as a chat_stream frame.
    std::string ui_buffer_;
    Clock::time_point last_ui_flush_;
    // Set by a tool result or summary and cleared by the next text.
    bool separator_due_ = false;
    std::map<std::string, ToolPhrases> tool_outcomes_;
    std::vector<std::string> artifacts_;  // URLs of the files the run produced  // tool call id -> past phrase
    bool errored_ = false;
    // From the latest control notice; while it is unset, chat_complete carries neither reason nor
    // notice.
    std::optional<std::string> stop_reason_;
    std::string stop_notice_;
    // Filled by finish() alone, so it stays empty after the short endings.
    std::optional<FinishedRun> finished_;
    std::unique_ptr<ReplySink> channel_;  // a run with a reply target
};

}  // namespace

// A name in the request wins. An agent that is not active gives an empty name, not the main one's;
// only a request without an agent id falls through to the stored profile and then to the fixed
// name.
std::string run_display_name(const RunStarter& state, const ChatRunRequest& req) {
    if (!req.display_name.empty()) return req.display_name;
    if (!req.agent_id.empty()) {
        if (!state.active_agents) return {};
        auto agents = state.active_agents->agents.read();
        auto it = agents->find(req.agent_id);
        return it == agents->end() ? std::string() : it->second.name;
    }
    if (state.store) {
        if (auto profile = db::get_agent_profile(*state.store); profile && *profile) return (*profile)->name;
    }
    return "Orvo";
}

bool has_chat_lane(const RunStarter& state) { return state.main_lane || state.lanes; }

std::shared_ptr<LaneQueue> run_lane(const RunStarter& state, const ChatRunRequest& request) {
    const std::string name = request.lane.empty() ? "main" : request.lane;
    // An empty lane name means "main", which may also come from the single main lane when there is
    // no set of lanes. Any other unknown name is logged and sent to main. Null comes back when
    // neither source exists, and the caller has to handle it.
    std::shared_ptr<LaneQueue> lane = state.lanes ? state.lanes->lane(name) : nullptr;
    if (!lane && name == "main") lane = state.main_lane;
    if (lane || !has_chat_lane(state)) return lane;
    log().warn("unknown lane for async enqueue, falling back to main", {{"lane", name}});
    return state.lanes ? state.lanes->lane("main") : state.main_lane;
}

// Copies rather than moves, because the task goes on using its request for frames and the finished
// record. The progress object is not set here; the task adds its own.
agent::RunRequest agent_run_request(const ChatRunRequest& req, bool full_access) {
    agent::RunRequest r;
    r.session_key = req.session_key;
    r.prompt = req.prompt;
    r.images = req.images;
    r.system_prompt_override = req.system;
    r.user_id = req.user_id;
    r.channel = req.channel;
    r.agent_id = req.agent_id;
    r.scope = req.scope;
    r.extra_reminder = req.context;
    // The same token that run() watches, so one stop reaches both the agent and the loop around
    // it.
    r.cancel_token = req.cancel;
    r.full_access = full_access;
    r.origin = req.origin;
    r.can_ask_owner = req.can_ask_owner;
    r.working_folder = run_working_folder(req);
    apply_entity_run_overrides(r, req.entity_config);
    return r;
}

std::filesystem::path run_working_folder(const ChatRunRequest& req) {
    // A run that speaks for others gets its conversation's own folder, and the folder named in the
    // request is ignored. If no such folder can be had the path is empty; it does not fall back to
    // the request's.
    if (tools::speaks_for_others(req.origin))
        return tools::os::conversation_work_folder(req.session_key).value_or(std::filesystem::path());
    return req.working_folder;
}

void apply_entity_run_overrides(agent::RunRequest& run, const std::optional<agent::EffectiveEntityConfig>& config) {
    // Without a configuration the run keeps what it has; with one, all six settings are replaced,
    // including those the configuration leaves empty.
    if (!config) return;
    auto o = agent::entity_run_overrides(config);
    run.allowed_paths = std::move(o.allowed_paths);
    run.model_preference = std::move(o.model_preference);
    run.personality_snippet = std::move(o.personality_snippet);
    run.permissions = std::move(o.permissions);
    run.resource_grants = std::move(o.resource_grants);
    run.operation_policy = std::move(o.operation_policy);
}

bool run_full_access(const db::Store& store) {
    auto row = db::get_settings(store);
    if (!row) {
        log().warn("settings unreadable, run starts without full access", {{"error", row.error().to_string()}});
        return false;
    }
    // Full access needs a settings row that was read and has the switch on; a missing row means
    // no, just as an unreadable one does.
    return *row && (*row)->full_access != 0;
}

ChatRunRequest agent_chat_request(const db::Store* store, std::string agent_id, std::string session_key,
                                  std::string channel) {
    ChatRunRequest req;
    req.session_key = std::move(session_key);
    req.channel = std::move(channel);
    // From here on the id has to be read from the request, as the configuration lookup below does:
    // the parameter has been moved from. An empty id selects the main configuration.
    req.agent_id = std::move(agent_id);
    req.lane = "main";
    if (store)
        req.entity_config = req.agent_id.empty() ? agent::resolve_entity_config(*store, "main", "main")
                                                 : agent::resolve_entity_config(*store, "agent", req.agent_id);
    return req;
}

RunHandle register_chat_run(const RunStarter& state, const ChatRunRequest& request, const std::string& display_name) {
    // The empty handle has no run id and no cells; start() and touch() test for this, so a run
    // works without a registry.
    if (!state.run_registry) return {};
    const std::string entity_id = request.agent_id.empty() ? "main" : request.agent_id;
    return state.run_registry->register_run(request.session_key, entity_id, display_name, origin_text(request.origin),
                                            request.channel, std::nullopt, request.cancel);
}

LaneTask chat_lane_task(const ChatRunRequest& request, const std::string& lane) {
    LaneTask lane_task;
    lane_task.task_id = lane_task_id(lane);
    lane_task.lane = lane;
    lane_task.description = "chat:" + request.session_key;
    // Empty for the main agent, unlike the registry entry, where "main" stands in for it.
    lane_task.key = request.agent_id;
    // One turn at a time per conversation: a later message waits for the
    // answer before it, so that its request holds that answer.
    lane_task.serial_key = request.session_key;
    lane_task.cancel = request.cancel;
    lane_task.warn_after = std::chrono::milliseconds(2000);
    return lane_task;
}

void RunStarter::start(ChatRunRequest request) const {
    const RunStarter& state = *this;
    auto display_name = run_display_name(state, request);
    RunHandle handle = register_chat_run(state, request, display_name);
    // The settings' full-access switch as stored when the run starts.
    const bool full_access = state.store && run_full_access(*state.store);

    wire::answers::ChatCreatedFrameData created{.session_id = request.session_key,
                                                .agent_id = request.agent_id,
                                                .origin_agent_id = request.origin_agent_id,
                                                .channel = request.channel};
    if (state.hub) state.hub->broadcast_event("chat_created", json(created));
    if (state.goals) state.goals->record_user_message(request.session_key, request.prompt);

    // The lane, its task and the key for the clean-up are all taken from the request here, before
    // it is moved into the task below.
    auto lane = run_lane(state, request);
    LaneTask lane_task = chat_lane_task(request, lane ? lane->name() : std::string("main"));
    // The lane task and the registry then name the run by the same id; without a registry the lane
    // task keeps the id it has.
    if (!handle.run_id().empty()) lane_task.run_id = handle.run_id();
    std::string cleanup_key = request.session_key;
    // Shared because the task owns its sink through a unique_ptr and cannot be copied, while the
    // closure that holds it can be.
    auto task = std::make_shared<ChatRunTask>(state, std::move(request), std::move(handle), std::move(display_name),
                                              full_access);
    // After every chat run its browser session is cleared up, before the
    // lane goes on.
    // Then the check whether the agent carries on by itself.
    lane_task.work = [task, state, key = std::move(cleanup_key)] {
        task->run();
        close_run_browser_session(state.tools, state.sessions.get(), key);
        // Dropped only after the browser session is closed, so what the caller held lasts through
        // the clean-up, and before a continuation is considered.
        task->end_hold();
        if (auto finished = task->take_finished(); finished && state.goals) {
            // A continuation goes through start() again as a run of its own, with its own
            // registration and place in a lane. The closure holds a copy of the services, so it
            // does not depend on this starter staying alive.
            spawn_auto_continue(AutoContinueServices{state.goals, state.run_registry, state.providers,
                                                     state.concurrency,
                                                     [state](ChatRunRequest next) { state.start(std::move(next)); }},
                                std::move(*finished));
        }
        RunMemoryTrim::process().after_run();
    };
    if (!lane) {
        log().warn("no lane to run the chat on; the run is dropped");
        return;  // the task's handle leaves the registry as it is dropped
    }
    lane->enqueue(std::move(lane_task));
}

}  // namespace orvo::server
