/*
 * Turns a free-text task into a list of SubTask values with one model call. decompose_task puts
 * the task behind the fixed prompt, complete_once collects the streamed answer into one string,
 * and parse_decomposition_reply cuts out the JSON array and reads its items through read_raw_task.
 * A failure at any of these stages comes back as error text, and the first bad item rejects the
 * whole reply. Dependency ids are only collected here, not matched against the ids of the other
 * tasks.
 */
#include "agent/orchestration/decomposition.h"

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/text_util.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"

namespace orvo::agent::orchestration {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::decompose");
    return logger;
}

// A RawTask: an object with id, description, prompt, optional agent_type
// and depends_on, or the same as an array of three to five items.
std::expected<SubTask, std::string> read_raw_task(const json& v, std::size_t index) {
    // The index counts from 0, so the first item of a reply is reported as "task 0".
    const std::string at = "task " + std::to_string(index);
    SubTask t;
    std::string agent_type = "general";
    // Both helpers return nullopt on success and the message on failure, so a true `if (auto e =
    // ...)` below is the error path.
    auto text = [&](const json& m, const char* name, std::string& out) -> std::optional<std::string> {
        if (!m.is_string()) return at + ": invalid type for `" + name + "`, expected a string";
        out = m.get<std::string>();
        return std::nullopt;
    };
    // Appends straight to `t`; a list half filled when a bad item turns up is dropped together
    // with `t`.
    auto deps = [&](const json& m) -> std::optional<std::string> {
        if (!m.is_array()) return at + ": invalid type for `depends_on`, expected an array of strings";
        for (const auto& d : m) {
            if (!d.is_string()) return at + ": invalid type in `depends_on`, expected a string";
            t.depends_on.push_back(d.get<std::string>());
        }
        return std::nullopt;
    };
    if (v.is_object()) {
        // Presence is checked first because operator[] on a const json object has no defined
        // result for a missing key.
        for (const char* name : {"id", "description", "prompt"}) {
            if (!v.contains(name)) return std::unexpected(at + ": missing field `" + std::string(name) + "`");
        }
        if (auto e = text(v["id"], "id", t.id)) return std::unexpected(*e);
        if (auto e = text(v["description"], "description", t.description)) return std::unexpected(*e);
        if (auto e = text(v["prompt"], "prompt", t.prompt)) return std::unexpected(*e);
        // An absent agent_type keeps "general", but a present null is not a string and fails the
        // task.
        if (v.contains("agent_type"))
            if (auto e = text(v["agent_type"], "agent_type", agent_type)) return std::unexpected(*e);
        if (v.contains("depends_on"))
            if (auto e = deps(v["depends_on"])) return std::unexpected(*e);
    } else if (v.is_array()) {
        // The items are positional, so depends_on can only be given after an agent_type: ["1",
        // "d", "p"] is a general task without dependencies.
        if (v.size() < 3 || v.size() > 5) return std::unexpected(at + ": expected an array of 3 to 5 items");
        if (auto e = text(v[0], "id", t.id)) return std::unexpected(*e);
        if (auto e = text(v[1], "description", t.description)) return std::unexpected(*e);
        if (auto e = text(v[2], "prompt", t.prompt)) return std::unexpected(*e);
        if (v.size() > 3)
            if (auto e = text(v[3], "agent_type", agent_type)) return std::unexpected(*e);
        if (v.size() > 4)
            if (auto e = deps(v[4])) return std::unexpected(*e);
    } else {
        return std::unexpected(at + ": expected an object");
    }
    // Case is ignored and an unknown kind does not fail: "Explore" becomes "explore", "coder"
    // becomes "general".
    const std::string kind = core::ascii_lowercase(agent_type);
    t.agent_type = kind == "explore" || kind == "plan" ? kind : "general";
    return t;
}

}  // namespace

// The field names and the maximum of 10 are enforced by the reading code below, so change them
// together. The text ends in "Task: " because the task is appended as is.
const std::string_view decompose_prompt =
    "Break this task into independent sub-tasks. Minimize dependencies \xE2\x80\x94 maximize parallelism.\n"
    "\n"
    "Respond with ONLY a JSON array, no markdown:\n"
    "[\n"
    "  {\"id\": \"1\", \"description\": \"short desc\", \"prompt\": \"detailed instructions\", \"agent_type\": "
    "\"explore\", \"depends_on\": []},\n"
    "  {\"id\": \"2\", \"description\": \"short desc\", \"prompt\": \"detailed instructions\", \"agent_type\": "
    "\"general\", \"depends_on\": [\"1\"]}\n"
    "]\n"
    "\n"
    "Rules:\n"
    "- \"explore\" agents: research, search, read files \xE2\x80\x94 READ ONLY, no modifications\n"
    "- \"plan\" agents: analyze, design, compare \xE2\x80\x94 produce plans, not actions\n"
    "- \"general\" agents: full tool access \xE2\x80\x94 create, modify, execute\n"
    "- If a task needs output from another, add it to depends_on\n"
    "- Tasks with empty depends_on run immediately and concurrently\n"
    "- Keep each task focused: one clear objective per task\n"
    "- If the task is simple (single step), return a single-element array\n"
    "- Maximum 10 sub-tasks\n"
    "\n"
    "Task: ";

std::string clean_decomposition_reply(std::string_view reply) {
    std::string_view s = core::trim_unicode(reply);
    if (s.starts_with("```")) s = core::strip_code_fence(s);
    const auto open = s.find('[');
    // The last "]" is taken so that inner depends_on arrays stay inside the cut: `Here:
    // [{"depends_on": []}] ok` gives `[{"depends_on": []}]`.
    const auto close = s.rfind(']');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        return std::string(s.substr(open, close - open + 1));
    // Without a bracket pair the whole text goes on, and the parser produces the error.
    return std::string(s);
}

std::expected<std::vector<SubTask>, std::string> parse_decomposition_reply(std::string_view reply) {
    const std::string cleaned = clean_decomposition_reply(reply);
    // Quotes the reply as received, not the cleaned text, so the message shows what the model
    // really sent, up to 200 bytes.
    auto fail = [&](const std::string& message) {
        return std::unexpected("Failed to parse decomposition JSON: " + message + " \xE2\x80\x94 response: " +
                               cut_bytes(reply, 200));
    };
    auto parsed = core::parse_json_strict(cleaned);
    if (!parsed) return fail(parsed.error().text());
    if (!parsed->is_array()) return fail("expected an array of tasks");
    std::vector<SubTask> tasks;
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        auto t = read_raw_task((*parsed)[i], i);
        if (!t) return fail(t.error());
        tasks.push_back(std::move(*t));
    }
    // An empty array is valid JSON and passes the loop, so it is refused here; callers may rely on
    // at least one task.
    if (tasks.empty()) return std::unexpected(std::string("Decomposition returned empty task list"));
    // Eleven tasks fail the whole reply instead of being cut to ten, since a cut could leave
    // depends_on naming a dropped task.
    if (tasks.size() > 10)
        return std::unexpected("Decomposition returned " + std::to_string(tasks.size()) + " tasks, maximum is 10");
    return tasks;
}

std::expected<std::string, std::string> complete_once(const Runner& runner, const std::string& prompt) {
    const auto providers = runner.services().providers->snapshot();
    if (providers.empty()) return std::unexpected(std::string("request error: No providers configured"));
    // Held until the function returns, so it covers reading the stream as well as opening it. The
    // wait takes no caller's cancellation.
    auto permit = runner.services().concurrency->acquire_llm_permit(core::CancellationToken::none());
    ai::ChatRequest request;
    ai::Message message;
    message.role = "user";
    message.content = prompt;
    request.messages.push_back(std::move(message));
    request.max_tokens = 4096;
    request.temperature = 0.7;
    request.enable_thinking = false;
    // A provider that cannot open the stream ends the call; the next one in the snapshot is not
    // tried.
    auto stream = providers.front()->stream(request);
    if (!stream) return std::unexpected(stream.error().to_string());
    std::string reply;
    // Ends at Done or when recv gives nothing more; either way the text gathered so far is the
    // reply.
    while (auto e = stream->recv()) {
        if (e->kind == ai::StreamEventKind::Text) reply += e->text;
        // An error in the stream is the call's failure, not a short reply.
        if (e->kind == ai::StreamEventKind::Error) return std::unexpected(e->error.value_or(e->text));
        if (e->kind == ai::StreamEventKind::Done) break;
    }
    return reply;
}

std::expected<std::vector<SubTask>, std::string> decompose_task(const Runner& runner, const std::string& task) {
    auto reply = complete_once(runner, std::string(decompose_prompt) + task);
    // The prefix tells a failed call from an unreadable reply, whose error is passed on unchanged.
    if (!reply) return std::unexpected("Decomposition LLM call failed: " + reply.error());
    auto tasks = parse_decomposition_reply(*reply);
    if (tasks) log().debug("decomposed task into sub-tasks", {{"count", tasks->size()}});
    return tasks;
}

}  // namespace orvo::agent::orchestration
