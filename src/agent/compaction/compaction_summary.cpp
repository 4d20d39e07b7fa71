/*
 * Turns stored chat messages into one model request and gives back the summary text the model
 * writes. Messages are first split into earlier summaries and a size-limited transcript, which are
 * then laid out under headings as a single user message beside a fixed system prompt. The request
 * goes through a side call with a time limit, and each way it can fail becomes an error kind with
 * its message. Nothing is stored here and no state is kept between calls, so the caller decides
 * what to do with the text.
 */
#include "agent/compaction/compaction_summary.h"

#include "agent/side_call.h"
#include "core/log.h"
#include "core/utf8.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::pruning");
    return l;
}

// Added after the cut, so a shortened tool result takes up to 514 bytes: 500 of data and 14 of
// marker.
constexpr std::string_view truncated_marker = "...(truncated)";

// Tool data worth a line: present, not empty, and not a stored empty value.
bool has_tool_data(const std::optional<std::string>& value) {
    // The texts "null" and "[]" are serialised empty values that would only add noise to the
    // transcript.
    return value && !value->empty() && *value != "null" && *value != "[]";
}

// Role "assistant" with tag "tool_calls" gives "[assistant tool_calls]: ..."; an empty tag gives
// "[assistant]: ...". Line breaks inside the text are kept, so one entry can span several lines.
void append_line(std::string& out, std::string_view role, std::string_view tag, std::string_view text) {
    out += '[';
    out += role;
    if (!tag.empty()) {
        out += ' ';
        out += tag;
    }
    out += "]: ";
    out += text;
    out += '\n';
}

// The snapshot heading quoted in this prompt must stay the same as the one compaction_user_text
// writes, or the folding rule points at nothing. The escaped bytes are a UTF-8 em dash.
constexpr std::string_view system_prompt =
    "You are a conversation compaction engine. Produce a structured checkpoint of an ONGOING conversation so the "
    "next model can continue it mid-stream.\n\n"
    "Compounding: if a \"## Previous Summary Snapshot\" is provided, FOLD it into your output: keep the union of "
    "its facts and the new transcript, no duplicates, and update what the transcript supersedes. NEVER reset, "
    "drop, or restart the summary; the snapshot is earlier state of the same ongoing work.\n\n"
    "Output ONLY the sections below, in this order, with these exact headings. SKIP any section that would be "
    "empty \xE2\x80\x94 never write \"None\".\n\n"
    "## Goal\n"
    "The user's active task, stated as an ONGOING task. The next model must NOT treat it as complete, must NOT "
    "wrap it up or start it fresh, and must instead continue exactly where the conversation left off, "
    "mid-action.\n\n"
    "## Constraints & Preferences\n"
    "Rules, limitations, and preferences the user stated.\n\n"
    "## Completed Actions\n"
    "Bullet list of actions taken and their outcomes (tools called, files modified, commands run).\n\n"
    "## Active State\n"
    "What is in progress RIGHT NOW: current step, partial results, and the immediate next action.\n\n"
    "## Blocked\n"
    "Items that cannot proceed and exactly why. Omit resolved errors and transient failures (timeouts, 404s, "
    "connection drops) \xE2\x80\x94 these are normal and must not influence future tool use.\n\n"
    "## Key Decisions\n"
    "Decisions made and their rationale. Critical for not re-deciding.\n\n"
    "## Relevant Files/Artifacts\n"
    "Full paths of files read, written, or modified; URLs, IDs, endpoints, versions, and other specific values "
    "needed to resume.\n\n"
    "## Last Dropped Turns\n"
    "One line per turn in the transcript being evicted, oldest to newest: role and gist. Only turns from this "
    "transcript \xE2\x80\x94 do not carry over dropped turns from the snapshot.";

}  // namespace

CompactionTranscript build_compaction_transcript(const std::vector<ChatMessage>& messages,
                                                 std::string_view previous_summary) {
    CompactionTranscript out;
    // Goes in first because the snapshots are listed oldest first.
    if (!previous_summary.empty()) out.snapshots.emplace_back(previous_summary);
    for (const auto& m : messages) {
        // Both role and heading must match: a user message that starts with the same heading stays
        // in the transcript. A matching message is taken whole as a snapshot, and its tool data is
        // skipped.
        if (m.role == "assistant" && m.content.starts_with(compaction_summary_heading)) {
            out.snapshots.push_back(m.content);
            continue;
        }
        // One message can add up to three entries: its content, its tool calls and its tool
        // results. A message with none of them adds nothing.
        if (!m.content.empty()) append_line(out.transcript, m.role, "", m.content);
        if (has_tool_data(m.tool_calls)) append_line(out.transcript, m.role, "tool_calls", *m.tool_calls);
        if (has_tool_data(m.tool_results)) {
            std::string_view results = *m.tool_results;
            // A result of exactly 500 bytes passes uncut; only the tool results have a limit of
            // their own, while content and tool calls count towards the overall cap alone.
            if (results.size() > compaction_tool_result_cut) {
                std::string cut(core::truncate_utf8_bytes(results, compaction_tool_result_cut));
                cut += truncated_marker;
                append_line(out.transcript, m.role, "tool_result", cut);
            } else {
                append_line(out.transcript, m.role, "tool_result", results);
            }
        }
    }
    // The cut is made at the end, so the oldest messages are kept and the last line may stop
    // midway. Snapshots are not counted in this cap.
    if (out.transcript.size() > compaction_transcript_cap) {
        out.transcript.resize(core::truncate_utf8_bytes(out.transcript, compaction_transcript_cap).size());
    }
    return out;
}

std::string compaction_user_text(const CompactionTranscript& input, std::string_view objective) {
    std::string text;
    // The section order is snapshots, objective, transcript. Empty optional sections lose their
    // heading too, so the model is not shown a blank one.
    if (!input.snapshots.empty()) {
        text += "## Previous Summary Snapshot\n";
        for (std::size_t i = 0; i < input.snapshots.size(); ++i) {
            // A blank line goes between snapshots but not before the first.
            if (i > 0) text += "\n\n";
            text += input.snapshots[i];
        }
        text += "\n\n";
    }
    if (!objective.empty()) {
        text += "## Active Objective\n";
        text += objective;
        text += "\n\n";
    }
    text += "## Conversation Transcript to Summarize\n";
    text += input.transcript;
    return text;
}

// The view refers to a constant with static lifetime, so callers may keep it.
std::string_view compaction_system_prompt() { return system_prompt; }

ai::ChatRequest compaction_request(const std::vector<ChatMessage>& messages, std::string_view previous_summary,
                                   std::string_view objective, std::string_view model) {
    ai::ChatRequest request;
    ai::Message message;
    message.role = "user";
    message.content = compaction_user_text(build_compaction_transcript(messages, previous_summary), objective);
    request.messages.push_back(std::move(message));
    request.system = std::string(system_prompt);
    request.model = std::string(model);
    request.max_tokens = compaction_max_tokens;
    // Temperature 0 keeps the wording as steady as the model allows, which suits a summary that is
    // folded again and again.
    request.temperature = 0;
    request.enable_thinking = false;
    return request;
}

std::expected<std::string, CompactionError> summarize_for_compaction(ai::Provider& provider,
                                                                     const std::vector<ChatMessage>& messages,
                                                                     std::string_view previous_summary,
                                                                     std::string_view objective,
                                                                     const CompactionCall& call) {
    using Kind = CompactionError::Kind;
    auto answer =
        run_side_call(provider, compaction_request(messages, previous_summary, objective, call.model), call.limit);
    if (!answer) {
        // The timeout has its own kind, so that callers can tell it from a failed call without
        // reading the message.
        if (answer.error().timed_out)
            return std::unexpected(CompactionError{Kind::TimedOut, "compaction: " + answer.error().text});
        return std::unexpected(CompactionError{Kind::Stream, "compaction stream: " + answer.error().text});
    }
    // Empty text counts as a failure; otherwise a caller could replace a good summary with
    // nothing.
    if (answer->text.empty()) return std::unexpected(CompactionError{Kind::Empty, std::string(compaction_empty_error)});
    // Logs the length only, since the summary holds conversation content.
    log().debug("LLM compaction summary generated", {{"summary_len", answer->text.size()}});
    // The explicit move is needed because a member reached through the result would otherwise be
    // copied.
    return std::move(answer->text);
}

}  // namespace orvo::agent
