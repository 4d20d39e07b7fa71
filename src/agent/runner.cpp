/*
 * Turns a request into a background run. `start` works on the caller's thread: it checks the
 * providers, stores the preloads and the user's message in the session, fills a RunInput and
 * spawns the task, so a refusal is a return value while later failures arrive as events. The task
 * body then takes one of two paths, a fork in a session of its own or the ordinary loop, and a
 * completed run closes its events with the done event. The sender handle travels with the input
 * into the task. Storing comes before spawning, so the task begins with the session already
 * filled.
 */
#include "agent/runner.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/input/large_input.h"
#include "agent/prompt/tool_guides.h"
#include "agent/review/review_fork.h"
#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_key.h"
#include "agent/sessions/session_manager.h"
#include "agent/skills/skill_preloads.h"
#include "agent/text_util.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace orvo::agent {
namespace {

using Clock = std::chrono::steady_clock;

// Built on first use, which C++ makes thread-safe, so it does not depend on the order of static
// initialisation.
const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

// Whole milliseconds, rounded down (1.9 ms gives 1), from a steady clock that changes of the
// system time do not disturb.
std::int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

constexpr std::uint64_t default_max_iterations = 100;
constexpr std::uint64_t fork_max_iterations = 20;
// In bytes, and without the marker: the marker is added after the cut.
constexpr std::size_t fork_output_cap = 32'000;
constexpr std::string_view fork_truncation_marker = "\n\n[Output truncated]";
constexpr std::string_view subagent_prefix = "subagent:";

// The message of a run that cannot start.
std::unexpected<RunError> refuse(std::string text) { return std::unexpected(RunError{std::move(text)}); }

// The summary of a large input: the cheap model on the first provider that
// is not the hosted gateway (the gateway only when it is all there is).
std::string summarise(const RunnerServices& services, std::string_view prompt, const std::string& kind) {
    auto providers = services.providers->snapshot();
    // `start` saw a provider earlier, but the list can have been replaced since, so empty is
    // handled here again.
    if (providers.empty()) return fallback_summary(prompt);
    ai::ProviderHandle chosen = providers.front();
    for (const auto& p : providers) {
        if (p->id() != "ravik") {
            chosen = p;
            break;
        }
    }
    // The cheap model goes only to the provider it belongs to; any other
    // provider is asked for its own default model.
    std::string model;
    // A reference "x/small" is used only when the chosen provider's id is "x", and then with its
    // prefix; for a provider "y" the model stays empty. A reference without a slash names no
    // provider and is used with whichever was chosen.
    if (auto cheap = services.models ? services.models->select_cheap_model() : std::nullopt) {
        auto slash = cheap->find('/');
        if (slash == std::string::npos || cheap->substr(0, slash) == chosen->id()) model = *cheap;
    }
    auto summary = summarize_large_input(*chosen, model, prompt, kind);
    if (summary) return std::move(*summary);
    // A failed summary does not stop the run; the fallback needs only the prompt.
    log().warn("large input summarisation failed, using fallback", {{"error", summary.error()}});
    return fallback_summary(prompt);
}

// Starts the browser clean-up of a sub-agent session when the run task
// ends, however it ends.
class SubagentCleanupGuard {
public:
    SubagentCleanupGuard(std::string session_id, std::function<void(const std::string&)> cleanup)
        : session_id_(std::move(session_id)), cleanup_(std::move(cleanup)) {}
    ~SubagentCleanupGuard() {
        if (!cleanup_) return;
        // The task can outlive this guard, so it takes the callback and the id with it instead of
        // referring to the members.
        core::spawn([cleanup = std::move(cleanup_), id = std::move(session_id_)] { cleanup(id); },
                    "subagent browser cleanup");
    }
    // A copy would start the clean-up a second time.
    SubagentCleanupGuard(const SubagentCleanupGuard&) = delete;
    SubagentCleanupGuard& operator=(const SubagentCleanupGuard&) = delete;

private:
    std::string session_id_;
    std::function<void(const std::string&)> cleanup_;
};

// Runs the command in a fresh session and brings only its text back. The caller sees a notice,
// then the whole output as one text event, then done; the fork's tool and thinking events are not
// passed on. `start` has already stored the prompt in the caller's session, and here it is stored
// in the fork's as well.
void run_fork(RunInput input) {
    const auto& events = input.events;
    auto& sessions = *input.services.sessions;
    const std::string& prompt = input.request.prompt;
    log().info("forking command to sub-agent: " + cut_bytes(prompt, 50), {{"session_id", input.session_id}});
    (void)events->send(text_event("Working on this in the background...\n\n"));

    auto fork_session = sessions.get_or_create(fork_session_key(input.session_id), input.request.user_id);
    // The task is already running, so this failure can only be told as events, with done still
    // sent last.
    if (!fork_session) {
        (void)events->send(error_event("Failed to create fork session"));
        (void)events->send(done_event());
        return;
    }
    core::warn_if_failed(
        log(), "failed to store the message",
        sessions.append_message(fork_session->id, "user", prompt, std::nullopt, std::nullopt, std::nullopt));

    // The copy keeps the request, services and model of the caller; what must differ is
    // overwritten below. The sender is replaced first of all, or the fork's events would go
    // straight to the caller's reader.
    RunInput fork = input;
    auto [fork_tx, fork_rx] = run_event_channel(fork_event_capacity);
    fork.events = std::move(fork_tx);
    fork.session_id = fork_session->id;
    fork.request.max_iterations = fork_max_iterations;
    fork.iteration_hard_cap = fork_max_iterations;
    // A minimum carried over from the request could exceed the 20 iterations allowed here.
    fork.request.min_iterations = 0;
    fork.request.extra_reminder.reset();
    fork.request.memory_writes_disabled = true;
    fork.request.reduced_prompt = true;
    fork.request.plan_mode = false;

    // The fork runs on a task of its own while its events are read here, so
    // it never waits on a full channel.
    auto handle = core::spawn(
        [fork = std::move(fork)]() mutable {
            auto result = run_agentic_loop(fork);
            // The reading loop below ends only when the last sender is gone. Dropping the handle
            // here means that end does not depend on when the task's closure is destroyed.
            fork.events.reset();
            return result;
        },
        "fork run");
    std::string collected;
    // Must come before the join: joining first would leave the fork stuck once its 256 places were
    // full, with both sides waiting. Text pieces are joined in the order received and other kinds
    // are read only to make room.
    while (auto e = fork_rx.recv()) {
        if (const auto* text = std::get_if<TextDelta>(&*e)) collected += text->text;
    }
    std::optional<std::string> failure;
    try {
        // The loop reports failure by its result; an exception coming out of the join is turned
        // into the same text, so the output and the done event still follow.
        if (auto result = handle.join(); !result) failure = result.error();
    } catch (const std::exception& ex) {
        failure = ex.what();
    }
    std::string output = fork_output(std::move(collected), failure);
    // Stored before it is sent, so a reader acting on the event finds the answer in the session,
    // unless storing failed, which is only logged.
    core::warn_if_failed(
        log(), "failed to store the message",
        sessions.append_message(input.session_id, "assistant", output, std::nullopt, std::nullopt, std::nullopt));
    (void)events->send(text_event(std::move(output)));
    (void)events->send(done_event());
}

void run_ordinary(const RunInput& input) {
    auto result = run_agentic_loop(input);
    const bool succeeded = result.has_value();
    if (!result) {
        const std::string text = "Agent error: " + result.error();
        // The same text goes into the session and to the reader, so the failure is still there
        // when the chat is read again later.
        store_run_error(*input.services.sessions, input.session_id, text);
        (void)input.events->send(error_event(text));
    }
    (void)input.events->send(done_event());
    // Titles follow every run but a sub-agent's, memory writes on or off.
    // The starter is called here, before the run task ends, so that what it
    // reads of the chat is what this run left: the session's next run
    // starts only after this task.
    if (input.services.start_chat_title && !input.request.session_key.starts_with(subagent_prefix)) {
        input.services.start_chat_title(input.services.sessions->resolve_chat_id(input.session_id), input.session_id,
                                        input.resolved_model);
    }
    // Leaves before the review, so steps that do not depend on memory writes belong above this
    // line. A failed run reaches the review too, which is told so by `succeeded`.
    if (input.request.memory_writes_disabled) return;
    (void)maybe_start_review(input, succeeded);
}

}  // namespace

// Asks for a title outside a run, so the model reference is empty. An unknown session key, or no
// session manager, gives an empty session id and the request still goes out; without a chat id
// nothing happens.
void Runner::request_chat_title(const std::string& session_key, const std::string& chat_id) const {
    if (!services_.start_chat_title || chat_id.empty()) return;
    std::string session_id = services_.sessions ? services_.sessions->session_id_for_key(session_key).value_or("") : "";
    services_.start_chat_title(chat_id, session_id, "");
}

// The new UUID gives each fork a session of its own, even when one session forks repeatedly.
std::string fork_session_key(const std::string& session_id) { return "fork:" + session_id + ":" + core::new_uuid_v4(); }

// Joins what the fork wrote with the reason it failed, so partial work is kept. With 40,000 bytes
// collected, the text is cut to at most 32,000 and the 20-byte marker follows. The failure note
// comes after the cut and so is not cut itself; with no text collected it stands alone, without
// the blank line before it.
std::string fork_output(std::string collected, const std::optional<std::string>& failure) {
    if (collected.size() > fork_output_cap) {
        collected = cut_bytes(collected, fork_output_cap);
        collected += fork_truncation_marker;
    }
    if (failure) {
        if (!collected.empty()) collected += "\n\n";
        collected += "[The background task failed: " + *failure + "]";
    }
    return collected;
}

void run_task_body(RunInput input, std::string session_key) {
    // Declared ahead of both paths so that its destructor runs after either of them, also when an
    // exception leaves the function.
    std::optional<SubagentCleanupGuard> guard;
    if (session_key.starts_with(subagent_prefix)) {
        // The guard gets its own copies, because the fork path moves `input` away.
        guard.emplace(input.session_id, input.services.cleanup_browser_session);
    }
    // Decided on the request's prompt, which `start` leaves whole even when the stored message is
    // only a summary of it.
    if (is_fork_command(input.request.prompt)) {
        run_fork(std::move(input));
    } else {
        run_ordinary(input);
    }
}

Runner::Runner(RunnerServices services) : services_(std::move(services)) {}

// Const because the runner itself does not change: the list is shared, so other holders of it see
// the new providers as well.
void Runner::set_providers(std::vector<ai::ProviderHandle> providers) const {
    // Counted before the vector is moved into the list.
    const std::size_t count = providers.size();
    if (!services_.providers) return;
    services_.providers->replace(std::move(providers));
    log().info("reloaded AI providers", {{"count", count}});
}

std::expected<RunEventReceiver, RunError> Runner::run(RunRequest request) const {
    auto [events, receiver] = run_event_channel(run_event_capacity);
    if (auto started = start(std::move(request), std::move(events)); !started) return std::unexpected(started.error());
    // The move is needed: a structured binding is not moved from implicitly on return.
    return std::move(receiver);
}

// On a refusal the only sender is destroyed with the call, which ends the relay, so `on_end` runs
// on that path too.
std::expected<void, RunError> Runner::run(RunRequest request, std::shared_ptr<RunEventRelay> relay) const {
    return start(std::move(request), std::make_shared<RunEventSender>(std::move(relay)));
}

std::expected<void, RunError> Runner::start(RunRequest request, RunEventSenderHandle events) const {
    const auto started = Clock::now();
    log().info("Runner.run() called", {{"session_key", request.session_key},
                                       {"channel", request.channel},
                                       {"full_access", request.full_access}});
    // Checked before the session is touched, so this refusal leaves nothing stored. The call can
    // block while the list's readers are held, until it is replaced or released.
    if (const std::size_t count = services_.providers->size(); count == 0) {
        log().warn("No AI providers configured \xE2\x80\x94 rejecting run request");
        return refuse("No AI providers configured. Add API keys in Settings > Providers.");
    } else {
        log().debug("providers available", {{"provider_count", count}});
    }
    // Copied, since the request is moved into the input at the end and the task still needs the
    // key.
    const std::string session_key = request.session_key.empty() ? "default" : request.session_key;
    auto& sessions = *services_.sessions;
    auto session = sessions.get_or_create(session_key, request.user_id);
    if (!session) {
        log().warn("failed to get/create session", {{"error", session.error().to_string()}});
        return refuse("session error: " + session.error().to_string());
    }
    const std::string session_id = session->id;
    log().debug("[telemetry] session ready", {{"session_id", session_id}, {"ms", ms_since(started)}});

    // Sub-agent pre-loads: the skills and plugin context it was given, then
    // the guides of its tools.
    store_skill_preloads(sessions, session_id, request, services_.skill_loader.get(), services_.store.get());
    if (auto docs = prompt::tool_docs_preload(request.preload_tools)) {
        // A guide that cannot be stored leaves the run without it.
        core::warn_if_failed(log(), "failed to store the message",
                             sessions.append_message(session_id, "user", *docs, std::nullopt, std::nullopt,
                                                     std::string(prompt::tool_docs_preload_metadata)));
        std::string names;
        for (const auto& t : request.preload_tools) names += (names.empty() ? "" : ",") + t;
        log().info("pre-loaded STRAP tool docs into sub-agent", {{"tools", names}, {"len", docs->size()}});
    }

    // An empty prompt stores no message, but the run still starts on what the session already
    // holds.
    if (!request.prompt.empty()) {
        std::string content = request.prompt;
        std::optional<std::string> metadata;
        // Measured in bytes; a prompt of exactly the threshold is stored as it is.
        if (request.prompt.size() > large_input_threshold) {
            log().info("large input detected \xE2\x80\x94 saving to file and summarising",
                       {{"session_id", session_id}, {"prompt_len", request.prompt.size()}});
            std::filesystem::path data_dir;
            if (services_.data_dir) {
                data_dir = *services_.data_dir;
            } else if (auto resolved = config::resolve_data_dir()) {
                data_dir = *resolved;
            } else {
                return refuse("large input save: data_dir: " + resolved.error().to_string());
            }
            // Saved before the summary is made: the placeholder needs the path, and the full text
            // is on disk whatever becomes of the summary.
            auto saved = save_large_input(data_dir, request.prompt, core::new_uuid_v4());
            if (!saved) return refuse("large input save: " + saved.error());
            const std::string path = core::to_utf8_lossy(*saved);
            const std::string kind = detect_content_kind(request.prompt);
            // A model call on the caller's thread: `start` does not return until it has ended.
            const std::string summary = summarise(services_, request.prompt, kind);
            auto replacement = large_input_placeholder(request.prompt.size(), summary, path, kind);
            // Parsed without exceptions. Metadata that is not JSON becomes null, the two additions
            // below are skipped, and "null" is stored.
            auto meta = nlohmann::json::parse(replacement.metadata, nullptr, false);
            if (meta.is_discarded()) meta = nullptr;
            if (!request.images.empty() && meta.is_object()) meta["images"] = images_json(request.images);
            // The note is for the model; the user's own bubble shows what the user sent.
            if (meta.is_object()) meta["large_input"]["sent_text"] = request.prompt;
            // Only the stored message is replaced; `request.prompt` keeps the full text and goes
            // on to the task.
            content = std::move(replacement.content);
            metadata = meta.dump();
            log().info("large input replaced with summary",
                       {{"session_id", session_id}, {"summary_len", content.size()}, {"file", path}});
        } else if (!request.images.empty()) {
            metadata = nlohmann::json{{"images", images_json(request.images)}}.dump();
        }
        log().debug("appending user message", {{"session_id", session_id}, {"prompt_len", content.size()}});
        const auto append_started = Clock::now();
        auto stored = sessions.append_message(session_id, "user", content, std::nullopt, std::nullopt, metadata);
        // Unlike a missing tool guide, this refuses the run, which would otherwise go on without
        // the user's message in the session.
        if (!stored) {
            log().warn("failed to append user message",
                       {{"session_id", session_id}, {"error", stored.error().to_string()}});
            return refuse("failed to store message: " + stored.error().to_string());
        }
        log().debug("[telemetry] user message saved", {{"ms", ms_since(append_started)}, {"session_id", session_id}});
    }

    // The override wins over the preference. With neither, `resolved_model` stays empty.
    const std::string& wanted = !request.model_override.empty() ? request.model_override
                                                                : request.model_preference.value_or("");
    RunInput input;
    if (!wanted.empty()) {
        auto matched = services_.models ? services_.models->fuzzy_match_model(wanted) : std::nullopt;
        // A name the catalogue cannot match is used as the caller wrote it.
        input.resolved_model = matched.value_or(wanted);
    }
    // The request's own channel comes first, then the one in the session key, then "web". A key
    // whose channel part reads "thread" leaves the field empty here and so ends up as "web".
    if (request.channel.empty()) {
        // A thread or topic marker right after the agent is no channel name.
        std::string from_key = parse_session_key(session_key).channel;
        if (from_key != "thread" && from_key != "topic") request.channel = std::move(from_key);
    }
    if (request.channel.empty()) request.channel = "web";
    if (request.max_iterations == 0) request.max_iterations = default_max_iterations;
    input.model_list_text = services_.models ? services_.models->build_model_list_text() : std::string();
    input.events = std::move(events);
    input.session_id = session_id;
    input.services = services_;
    // Each start overwrites this record, so it describes the latest run and not every run in
    // progress. It is filled before the request is moved away below.
    if (services_.current_run) {
        std::lock_guard lk(services_.current_run->mu);
        services_.current_run->session_key = session_key;
        services_.current_run->session_id = session_id;
        services_.current_run->origin = request.origin;
        services_.current_run->user_id = request.user_id;
        services_.current_run->resolved_model = input.resolved_model;
    }
    input.request = std::move(request);
    // The lambda is mutable so that the input can be moved on instead of copied. Success from here
    // on means only that the task was started.
    core::spawn([input = std::move(input), session_key]() mutable { run_task_body(std::move(input), session_key); },
                "agent run");
    return {};
}

}  // namespace orvo::agent
