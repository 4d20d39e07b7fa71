/*
 * Reads a running agent's output and turns it into stream events until the child has ended.
 * cli_stream_reader owns the child: it drains the error output in a side task, cuts standard
 * output into lines and feeds them to a reader for JSON records or plain text. The readers note
 * whether an answer or an error was sent, and that state decides, once the child is reaped,
 * whether a quiet exit counts as a failure. The closing done event comes after all of this.
 */
#include "ai/providers/cli_stream.h"

#include <atomic>
#include <csignal>

#include <nlohmann/json.hpp>

#include "ai/json_scan.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::ai {

namespace {

using nlohmann::json;

// Carries the same name as the logger in cli.cpp, so the start and the end of a run are logged
// under one source.
const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::cli");
    return l;
}

// Error output kept for the message of a failed run.
constexpr std::size_t max_stderr_bytes = 64 * 1024;

// The pointer leads into `v` and is valid only while that value lives. A key holding JSON null
// still gives a pointer; only a missing key or a non-object gives nullptr.
const json* member(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Missing and non-text values both become empty text, so callers can compare types and names
// without checking first.
std::string text_of(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

}  // namespace

// Notes what the end of the run depends on. Blank text, thinking and tool results do not count as
// an answer; a tool call does.
void CliOutputReader::send(StreamEvent e) {
    if (e.kind == StreamEventKind::Error) reported_error_ = true;
    if ((e.kind == StreamEventKind::Text && !core::trim_unicode(e.text).empty()) || e.kind == StreamEventKind::ToolCall) {
        answered_ = true;
    }
    (void)emit_(std::move(e));
}

CliStreamJsonReader::CliStreamJsonReader(Emit emit, bool enable_thinking)
    : CliOutputReader(std::move(emit)), enable_thinking_(enable_thinking) {}

// Answers false only when a result record has ended the run, which makes cli_stream_reader stop
// reading. Lines that are not JSON and records of an unknown type are skipped, so stray output
// does not end the stream.
bool CliStreamJsonReader::feed_line(std::string_view line) {
    if (line.empty()) return true;
    auto parsed = core::parse_json(line);
    if (!parsed) return true;
    const json* record = &*parsed;
    std::string kind = text_of(member(*record, "type"));
    if (kind == "stream_event" || member(*record, "event")) {
        // Partial messages arrive wrapped:
        // {"type":"stream_event","event":{"type":"content_block_stop"}} is handled as its inner
        // record. Both pointers lead into `parsed`, which lives until the function returns.
        if (const json* ev = member(*record, "event")) {
            record = ev;
            kind = text_of(member(*record, "type"));
        }
    }

    if (kind == "content_block_start") {
        const json* block = member(*record, "content_block");
        if (block && block->is_object() && text_of(member(*block, "type")) == "tool_use") {
            // Only one tool call is open at a time, and input fragments are matched to it by
            // order, not by a block index.
            pending_ = PendingTool{text_of(member(*block, "id")), text_of(member(*block, "name")), {}};
        }
    } else if (kind == "content_block_delta") {
        const json* delta = member(*record, "delta");
        if (!delta || !delta->is_object()) return true;
        const std::string type = text_of(member(*delta, "type"));
        if (type == "text_delta") {
            std::string text = text_of(member(*delta, "text"));
            if (!text.empty()) send(StreamEvent::text_delta(std::move(text)));
        } else if (type == "thinking_delta") {
            const json* t = member(*delta, "thinking");
            if (enable_thinking_ && t && t->is_string()) send(StreamEvent::thinking_delta(t->get<std::string>()));
        } else if (type == "input_json_delta") {
            const json* p = member(*delta, "partial_json");
            // Fragments such as {"a" and :1} are not valid JSON on their own, so they are joined
            // here and parsed when the block stops.
            if (pending_ && p && p->is_string()) pending_->input += p->get<std::string>();
        }
    } else if (kind == "content_block_stop") {
        // Text and thinking blocks stop too; with no tool pending there is nothing to send.
        if (!pending_) return true;
        PendingTool tool = std::move(*pending_);
        pending_.reset();
        // A tool without arguments streams no fragments and gets an empty object, as does input
        // that cannot be parsed.
        auto input = core::parse_json(tool.input.empty() ? std::string_view("{}") : std::string_view(tool.input));
        // Kept beyond this block because a later tool result names only the id, and its event
        // needs the tool's name as well.
        tool_names_[tool.id] = tool.name;
        send(StreamEvent::tool(ToolCall{tool.id, tool.name, input ? std::move(*input) : json::object(), std::nullopt}));
    } else if (kind == "user") {
        const json* message = member(*record, "message");
        const json* content = message ? member(*message, "content") : nullptr;
        if (!content || !content->is_array()) return true;
        // The agent runs its tools itself and reports their results as user messages; one message
        // may hold several, each sent as its own event.
        for (const auto& block : *content) {
            if (!block.is_object() || text_of(member(block, "type")) != "tool_result") continue;
            StreamEvent e;
            e.kind = StreamEventKind::ToolResult;
            const std::string id = text_of(member(block, "tool_use_id"));
            if (const json* c = member(block, "content"); c && c->is_string()) {
                e.text = c->get<std::string>();
            } else if (c && c->is_array()) {
                bool first = true;
                for (const auto& part : *c) {
                    const json* t = member(part, "text");
                    if (text_of(member(part, "type")) != "text" || !t || !t->is_string()) continue;
                    // A flag rather than a test for empty text, so an empty first part still
                    // counts: "" and "b" give a line feed followed by "b".
                    if (!first) e.text += "\n";
                    e.text += t->get<std::string>();
                    first = false;
                }
            }
            auto name = tool_names_.find(id);
            e.tool_call = ToolCall{id, name != tool_names_.end() ? name->second : std::string(), json(nullptr), std::nullopt};
            if (const json* err = member(block, "is_error"); err && err->is_boolean() && err->get<bool>()) {
                // Marks the result as failed but leaves its kind alone, so send() does not record
                // it as an error of the whole run.
                e.error = "tool error";
            }
            send(std::move(e));
        }
    } else if (kind == "result") {
        return on_result(*record);
    } else if (kind == "error") {
        const json* err = member(*record, "error");
        // Reading goes on after this, but the error is remembered, so a clean exit is not also
        // reported as having no answer.
        send(StreamEvent::failure(err ? core::dump_json(*err) : std::string("CLI error")));
    }
    return true;
}

bool CliStreamJsonReader::on_result(const json& record) {
    const std::string subtype = text_of(member(record, "subtype"));
    const json* flag = member(record, "is_error");
    // Tested before the success case, so a record with subtype "success" that is flagged is_error
    // still counts as a failure.
    const bool is_error = (flag && flag->is_boolean() && flag->get<bool>()) || subtype.starts_with("error");
    const std::string result = text_of(member(record, "result"));
    if (is_error) {
        // A failed run (error_max_turns, error_during_execution, or a
        // result flagged is_error) is never taken for an answer.
        std::string message = !result.empty() ? result : "CLI run failed";
        // With subtype error_max_turns and no result text the message reads "CLI run failed
        // (error_max_turns)".
        if (subtype.starts_with("error")) message += " (" + subtype + ")";
        send(StreamEvent::failure(std::move(message)));
        return false;
    }
    if (subtype == "success") {
        // The result repeats the streamed text; it is the answer only when
        // nothing was streamed.
        if (!answered_ && !core::trim_unicode(result).empty()) send(StreamEvent::text_delta(result));
        // If nothing was streamed and the result is blank too, no event is sent here;
        // cli_stream_reader then reports the missing answer.
        return false;
    }
    if (const json* r = member(record, "result"); r && r->is_string()) send(StreamEvent::text_delta(r->get<std::string>()));
    return true;
}

bool CliPlainTextReader::feed_line(std::string_view line) {
    // The line feed goes in front of each later line, not behind each one, so "a" and "b" join to
    // "a\nb" without a trailing line feed.
    std::string text = first_ ? std::string(line) : "\n" + std::string(line);
    first_ = false;
    send(StreamEvent::text_delta(std::move(text)));
    return true;
}

std::unique_ptr<CliOutputReader> make_cli_output_reader(CliOutputMode mode, CliOutputReader::Emit emit,
                                                        bool enable_thinking) {
    if (mode == CliOutputMode::StreamJson) return std::make_unique<CliStreamJsonReader>(std::move(emit), enable_thinking);
    return std::make_unique<CliPlainTextReader>(std::move(emit));
}

void cli_stream_reader(core::ChildProcess child, std::string command, StreamSender sender,
                       std::optional<core::CancellationToken> cancel, bool enable_thinking, CliOutputMode mode) {
    // The error output is drained from the start, so a chatty child never
    // blocks on it.
    auto err_fd = std::make_shared<core::OwnedFd>(child.take_stderr());
    // Set once the child was cancelled: a process outside its group that
    // still holds the error stream does not keep the stream from ending.
    auto stop_reading = std::make_shared<std::atomic<bool>>(false);
    // Polls in steps of one second so that stop_reading is noticed even when the stream stays open
    // and silent. The descriptor and the flag are shared pointers, because this task and the
    // function both hold them.
    auto stderr_task = core::spawn(
        [err_fd, stop_reading]() {
            std::string text;
            std::string scratch;
            while (!stop_reading->load()) {
                scratch.clear();
                long n = core::read_some(err_fd->get(), scratch, std::chrono::milliseconds(1000));
                if (n == -2) continue;
                if (n <= 0) break;
                // Keeps the first 64 KiB: with 65000 bytes held, 536 of the next 4096 are added.
                // Reading continues past the limit, so the pipe never fills up.
                if (text.size() < max_stderr_bytes) text.append(scratch, 0, max_stderr_bytes - text.size());
            }
            if (!core::is_valid_utf8(text)) return std::string();
            return std::string(core::trim_unicode(text));
        },
        "cli stderr");

    auto reader = make_cli_output_reader(
        mode, [&sender](StreamEvent e) { return sender.send(std::move(e)); }, enable_thinking);
    core::OwnedFd out = child.take_stdout();
    std::string buffer;
    bool reading = true;
    std::optional<core::ExitStatus> reaped;  // when the cancel path reaped it
    while (reading) {
        // Checked before each read, and a read waits at most 50 ms, so a silent child does not
        // delay a cancellation for long.
        if (cancel && cancel->is_cancelled()) {
            log().info("CLI process cancelled — killing child", {{"command", command}});
            child.signal_group(SIGTERM);
            auto ended = child.wait(cli_term_grace);
            // Stays empty when the child outlasts the grace period or the wait fails; the final
            // wait below then collects it after SIGKILL.
            if (ended && *ended) reaped = **ended;
            // Whatever is left of the group goes too: a background process
            // that ignored SIGTERM outlives an agent that did not.
            child.signal_group(SIGKILL);
            stop_reading->store(true);
            sender.send(StreamEvent::failure("Cancelled"));
            break;
        }
        // New bytes are added behind the unfinished line left in the buffer by the previous round.
        long n = core::read_some(out.get(), buffer, std::chrono::milliseconds(50));
        if (n == -2) continue;
        if (n <= 0) {
            // End of output (or a failed read): a last line without a line
            // feed still counts.
            if (!buffer.empty() && core::is_valid_utf8(buffer)) {
                if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
                reader->feed_line(buffer);
            }
            break;
        }
        std::size_t start = 0;
        // With "ab\ncd" in the buffer, "ab" is fed and "cd" stays for the next read. The views
        // point into the buffer, so it is trimmed only after the loop.
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line(buffer.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Checked on whole lines, since a read may end inside a multi-byte character; a line
            // feed byte cannot occur within one. A line that is not valid UTF-8 ends the reading.
            if (!core::is_valid_utf8(line) || !reader->feed_line(line)) {
                reading = false;
                break;
            }
        }
        buffer.erase(0, start);
    }
    // Closing our end tells a child that is still writing that nobody reads.
    out.reset();

    std::string error_text;
    try {
        // Joined before the exit status is handled, as both failure messages below quote this
        // text. If the task threw, only that detail is lost.
        error_text = stderr_task.join();
    } catch (...) {
        error_text.clear();
    }
    // A child already reaped while cancelling must not be waited for again, so its stored status
    // is used.
    auto status = reaped ? std::expected<std::optional<core::ExitStatus>, std::error_code>(reaped) : child.wait();
    if (!status) {
        log().info("CLI command finished", {{"command", command}, {"status", status.error().message()}});
    } else {
        const core::ExitStatus& s = **status;
        std::string shown = s.exit_code ? "exit status: " + std::to_string(*s.exit_code)
                                        : "signal: " + std::to_string(s.term_signal);
        log().info("CLI command finished", {{"command", command}, {"status", shown}});
        // A failing exit is reported even after an answer was streamed, since the run may have
        // broken off partway.
        if (!s.success()) {
            std::string message = command + " exited with error";
            if (!error_text.empty()) message += ": " + error_text;
            sender.send(StreamEvent::failure(std::move(message)));
        } else if (!reader->answered() && !reader->reported_error() && !(cancel && cancel->is_cancelled())) {
            std::string message = command + " finished without an answer";
            if (!error_text.empty()) message += ": " + error_text;
            sender.send(StreamEvent::failure(std::move(message)));
        }
    }
    // Sent last, after success, failure and cancellation alike, so the receiver can treat it as
    // the end of the stream.
    sender.send(StreamEvent::done(std::nullopt));
}

}  // namespace orvo::ai
