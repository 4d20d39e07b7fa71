// What a tool pass leaves for the model and the run: the refused calls'
// run events (after the executed ones), the notes and size bounds of each
// result, the stored tool messages, the stop after a terminal result, and
// the bookkeeping the repetition guards read in later passes.
#include "agent/stages/tool_pass.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/review/review_fork.h"
#include "agent/sessions/session_manager.h"
#include "agent/stages/tool_wiring.h"
#include "agent/tool_calls/tool_call_keys.h"
#include "config/data_dir.h"
#include "core/utf8.h"

namespace orvo::agent::stages {
namespace {

using nlohmann::json;

constexpr std::string_view already_read_note = "\n\n(Note: this file was already read earlier in this session)";
constexpr std::string_view duplicate_result_note =
    "\n\n(Note: this is identical to a result you already received earlier in this session. You already have this "
    "content \xE2\x80\x94 use it instead of fetching it again.)";
constexpr std::string_view repeated_call_note =
    "\n\n(Note: you already made this exact call \xE2\x80\x94 same tool, same arguments \xE2\x80\x94 earlier this "
    "turn. Reuse results you already have instead of repeating calls.)";

std::filesystem::path data_dir_of(const RunInput& in) {
    if (in.services.data_dir) return *in.services.data_dir;
    if (auto resolved = config::resolve_data_dir()) return *resolved;
    return std::filesystem::temp_directory_path();
}

// Refused calls never ran: their results follow the executed ones, in
// call order, so that every started call shows an end.
void report_refused(const ToolPass& pass, const RunInput& in) {
    for (const auto& slot : pass.slots) {
        if (!slot || slot->executed) continue;
        forward(in, ToolResult{slot->call.id, slot->call.name, slot->content, true, nullptr});
    }
}

// Stored tool messages, in slot order; gives the stored text of the last.
std::optional<std::string> store_results(const ToolPass& pass, const RunInput& in) {
    std::optional<std::string> last;
    for (const auto& slot : pass.slots) {
        if (!slot) continue;
        std::string text = tool_message_json(*slot);
        auto stored = in.services.sessions->append_message(in.session_id, "tool", "", std::nullopt, text, std::nullopt);
        if (!stored) {
            log().warn("failed to save tool message to DB",
                       {{"session_id", in.session_id}, {"error", stored.error().to_string()}});
            continue;
        }
        last = std::move(text);
    }
    return last;
}

// The cancellation exit of a pass: the calls that ran keep their results,
// the others say they never started, so the history matches what happened.
Outcome store_cancelled_pass(ToolPass& pass, const RunInput& in, const std::filesystem::path& data_dir) {
    for (auto& slot : pass.slots) {
        if (!slot) continue;
        if (slot->is_error) {
            bound_failed_result(slot->content);
        } else {
            bound_large_result(slot->content, data_dir);
        }
    }
    (void)store_results(pass, in);
    return Outcome::Cancelled;
}

}  // namespace

Outcome finish_tool_pass(RunCore& st, ToolPassState& tools, Iteration& it, ToolPass& pass,
                         const RunInput& in) {
    report_refused(pass, in);
    const std::filesystem::path data_dir = data_dir_of(in);

    if (pass.cancelled) return store_cancelled_pass(pass, in, data_dir);

    run_post_execute_hooks(pass, in);
    if (!describe_batch_screenshots(st, it, pass, in)) return store_cancelled_pass(pass, in, data_dir);

    // The rules of the tool each slot's call reached, and the file it reads.
    std::vector<std::shared_ptr<const tools::CallRules>> rules(pass.slots.size());
    std::vector<std::optional<std::string>> read_paths(pass.slots.size());
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        if (!pass.slots[i]) continue;
        const ai::ToolCall& call = pass.slots[i]->call;
        rules[i] = call_rules_of(in.services.tool_registry.get(), call.name);
        read_paths[i] = rules[i]->read_path(*call.input);
    }

    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        auto& slot = pass.slots[i];
        if (!slot || !slot->executed) continue;
        if (read_paths[i] && !tools.files_read.insert(*read_paths[i]).second) slot->content += already_read_note;
    }

    std::optional<std::string> terminal_text;
    std::size_t processed = 0;
    std::size_t failed = 0;
    bool memory_stored = false;
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        if (!pass.slots[i]) continue;
        ToolOutcome& o = *pass.slots[i];
        const std::optional<std::string>& target = read_paths[i];
        ++processed;
        failed += o.is_error ? 1 : 0;
        if (o.terminal && !terminal_text) terminal_text = o.content;
        if (target) {
            if (o.is_error) {
                tools.read_failures[*target] += 1;
            } else {
                tools.read_failures.erase(*target);
            }
        }
        if (!o.is_error && o.content.empty()) o.content = "(" + o.call.name + " completed with no output)";
        bool duplicate = false;
        if (!o.is_error && o.content.size() > 200) {
            const std::uint64_t h = fnv1a64(o.content);
            if (std::find(tools.recent_result_hashes.begin(), tools.recent_result_hashes.end(), h) !=
                tools.recent_result_hashes.end()) {
                o.content += duplicate_result_note;
                duplicate = true;
            } else {
                tools.recent_result_hashes.push_back(h);
                if (tools.recent_result_hashes.size() > result_hash_history) tools.recent_result_hashes.pop_front();
            }
        }
        count_unproductive_call(tools.spiral_counts, o.call, o.is_error, duplicate, target.has_value());
        // A refused call's text is the guard's own; the notes are for
        // results of calls that ran.
        if (!duplicate && o.executed) {
            const std::uint64_t nh = fnv1a64(o.call.name);
            const std::uint64_t ih = input_hash(*o.call.input);
            const bool seen = std::any_of(tools.call_history.begin(), tools.call_history.end(),
                                          [&](const auto& e) { return e.name == nh && e.input == ih; });
            if (seen) o.content += repeated_call_note;
        }
        if (o.is_error) {
            bound_failed_result(o.content);
        } else {
            bound_large_result(o.content, data_dir);
        }
        const tools::CallEffects effects = rules[i]->after_result(*o.call.input, o.content, o.is_error);
        if (effects.skills_changed) reset_skill_review_counter(in.session_id);
        memory_stored = memory_stored || effects.memory_stored;
        if (!o.is_error && o.content.size() >= 101) {
            if (auto key = rules[i]->reference_key(*o.call.input)) {
                std::erase_if(tools.doc_cache, [&](const auto& e) { return e.first == *key; });
                if (tools.doc_cache.size() >= doc_cache_size) tools.doc_cache.pop_front();
                tools.doc_cache.emplace_back(*key, std::string(core::truncate_utf8_bytes(o.content, 4000)));
                log().debug("cached tool documentation", {{"key", *key}});
            }
        }
    }
    const std::optional<std::string> last_stored = store_results(pass, in);
    const bool all_failed = processed > 0 && failed == processed;

    if (terminal_text) {
        log().warn("terminal tool error \xE2\x80\x94 ending run",
                   {{"session_id", in.session_id}, {"iteration", st.iteration}});
        std::string text;
        if (tools.spiral_action) {
            text = "Stopped: '" + *tools.spiral_action + "' was called " + std::to_string(spiral_limit) +
                   " times this turn without progress.";
            st.exit_reason = "repeated_tool_calls";
        } else {
            text = *terminal_text;
            st.exit_reason = "terminal_tool_error";
        }
        forward(in, control_notice_event(std::move(text), st.exit_reason));
        return Outcome::RunEnd;
    }

    // Fingerprints: every call of the batch with the newest stored result.
    const std::uint64_t result_hash =
        last_stored
            ? fnv1a64(std::string_view(*last_stored).substr(0, std::min<std::size_t>(last_stored->size(), 2000)))
            : 0;
    for (const auto& call : pass.calls) {
        tools.call_history.push_back({fnv1a64(call.name), input_hash(*call.input), result_hash});
        tools.call_history_names.push_back(call.name);
        if (tools.call_history.size() > call_history_size) {
            tools.call_history.pop_front();
            tools.call_history_names.pop_front();
        }
    }
    if (all_failed) {
        st.consecutive_error_iterations += 1;
        log().warn("all tool calls failed this iteration",
                   {{"session_id", in.session_id},
                    {"iteration", st.iteration},
                    {"consecutive_error_iterations", st.consecutive_error_iterations}});
    } else {
        st.consecutive_error_iterations = 0;
    }
    BatchFacts facts = batch_facts(pass);
    steer_after_batch(st, tools, facts, in);
    if (const auto& progress = in.request.progress) {
        std::lock_guard lk(progress->mu);
        progress->activity.clear();
    }
    batch_turn_hook(st, pass, in);
    if (!st.memory_writes_disabled && memory_stored) {
        st.memory_writes_disabled = true;
        log().debug("memory write detected \xE2\x80\x94 skipping post-run extraction", {{"session_id", in.session_id}});
    }
    refresh_reference_docs(st, tools);
    summarize_batch(st, it, std::move(facts), in);
    st.empty_after_tools_nudged = false;
    return Outcome::NextIteration;
}

}  // namespace orvo::agent::stages
