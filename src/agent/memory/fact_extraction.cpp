/*
 * Turns recent chat messages into ExtractedFacts with one model call. extract_memory_facts drives
 * the path: build_conversation_text renders the messages, load_memories lists what is already
 * known, extraction_prompt merges both with the topics, stream_text_within makes the call under a
 * time limit, and read_extraction_answer parses the reply. renderable_tail applies the rendering's
 * size rules beforehand, so a caller can drop messages that would not be reached. The provider
 * helpers choose which model answers, and ask_memory_curator sends other prompts with the same
 * request settings but its own system text.
 */
#include "agent/memory/fact_extraction.h"

#include <array>
#include <memory>

#include "agent/memory/memory_json_answer.h"
#include "core/cancellation.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "db/memory_queries.h"

namespace orvo::agent::memory {
namespace {

// The function-local static is built on first use, once even with several threads, so it does not
// depend on the order of static initialisation.
const core::Logger& log() {
    static const core::Logger l("orvo_agent::memory");
    return l;
}

// Sizes here are in bytes, not characters; k_existing_memory_limit alone counts rows. The message
// limit and the budget are used both by renderable_tail's measuring and by
// build_conversation_text's rendering, so the two stay in step when a number changes.
constexpr std::size_t k_message_limit = 500;
constexpr std::size_t k_conversation_budget = 15'000;
constexpr std::int64_t k_existing_memory_limit = 100;
constexpr std::size_t k_existing_value_limit = 80;

// One entry per line of the prompt.
constexpr std::array<std::string_view, 49> k_prompt_lines = {
    "Analyze the conversation and extract durable facts worth remembering in FUTURE conversations.",
    "",
    "THE BAR — every fact must pass all three:",
    "1. Will this still matter in a month?",
    "2. Is it hard to re-derive on demand (not available from the user's files, calendar, tools, or this session)?",
    "3. Is it about the user or their ongoing work — not about this conversation's mechanics?",
    "",
    "Empty arrays are normal. Most conversations contain nothing durable.",
    "",
    "Return a JSON object with these arrays:",
    "1. \"preferences\" — preferences and corrections about how to work, stated or demonstrated.",
    "Include the why when the user gave one.",
    "2. \"styles\" — communication/personality style observations (key: \"style/trait-name\")",
    "3. \"entities\" — people, organizations, and places with significance beyond the current task",
    "(key: \"kind/name\", e.g. \"person/ilse\"). A name mentioned in passing is NOT an entity.",
    "4. \"topics\" — ongoing work: goals, decisions, constraints, current status. Convert relative",
    "dates to absolute. Each fact names its topic:",
    "{topics}",
    "5. \"artifacts\" — important produced content worth referencing later (key: \"artifact/description\")",
    "",
    "NEVER extract:",
    "- times, dates, counts, quantities, IDs, or file paths standing alone",
    "- session mechanics: which tools ran, message/input sizes, the current date, iteration details",
    "- anything trivially re-derivable from the user's files, calendar, or connected tools",
    "- secrets, credentials, API keys",
    "- environment-dependent failures: missing binaries, 'command not found', unconfigured",
    "credentials, uninstalled packages, fresh-install errors. These get fixed and are not",
    "durable rules. If a tool failed because of setup state, capture the FIX (install",
    "command, config step) — never the failure itself",
    "- negative claims about tools or features ('X does not work', 'Y is broken', 'cannot",
    "use Z'). These harden into refusals cited long after the actual problem was fixed",
    "- transient errors that resolved before the conversation ended — if retrying worked,",
    "the lesson is the retry pattern, not the original failure",
    "- sensitive personal information — protected attributes (race, ethnicity, national origin,",
    "religion, age, sex, sexual orientation, gender identity, immigration status, disability,",
    "serious illness, union membership), government identifiers, financial account numbers,",
    "health information, home addresses — UNLESS the user explicitly asked you to remember it",
    "",
    "Each fact:",
    "- \"key\": unique, descriptive, path-like (\"category/name\")",
    "- \"value\": 1-2 self-contained sentences (readable without this conversation)",
    "- \"topic\": (topics array only) one of the topic slugs above",
    "- \"tags\": searchable tags",
    "- \"explicit\": true if the user directly stated it, false if inferred",
    "",
    "{existing_memories}Conversation:",
    "{conversation}",
    "",
    "Return ONLY valid JSON, no markdown fences.",

};

// Used when the agent has no topics, so that the prompt's demand for a topic slug still has one
// slug to point at.
constexpr std::string_view k_default_topic_line =
    "- \"project\" \u2014 ongoing work, goals, or constraints the user would expect you to know next time";

// Replaces the first match only and leaves a string without the placeholder alone, which lets
// extraction_prompt try all three replacements on each line.
void replace_once(std::string& s, std::string_view from, std::string_view to) {
    if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

}  // namespace

namespace {

// The length of a message's line, 0 for a message that gives none.
std::size_t line_length(const ChatMessage& m) {
    if (m.role == "tool" || m.content.empty()) return 0;
    // Measured on the truncated text plus the three dots, so the sum also holds when the cut falls
    // short of 500 bytes to keep a character whole.
    const std::size_t content = m.content.size() > k_message_limit
                                    ? core::truncate_utf8_bytes(m.content, k_message_limit).size() + 3
                                    : m.content.size();
    // The 2 is for ": " between role and content. A "user" message of 700 ASCII bytes counts 4 + 2
    // + 503 = 509.
    return m.role.size() + 2 + content;
}

}  // namespace

// Walks back from the newest message with the same lengths, budget and stopping rule as
// build_conversation_text; a change to one must be made in the other, or the tail would lose
// messages that the rendering still wants. Skipped messages count 0 and stay in the tail if they
// lie within it.
std::vector<ChatMessage> renderable_tail(std::vector<ChatMessage> messages) {
    std::size_t total = 0;
    std::size_t start = messages.size();
    while (start > 0) {
        total += line_length(messages[start - 1]);
        // Tested before start moves, so the message that breaks the budget is left out. With lines
        // of 509 bytes, 29 fit (14,761) and the 30th would make 15,270.
        if (total > k_conversation_budget) break;
        --start;
    }
    if (start > 0) messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(start));
    return messages;
}

// Collects lines from the newest backwards, then writes them in reverse to restore the order of
// the conversation. The first line that would pass the budget ends the walk, so no older, shorter
// message is taken after a gap.
std::string build_conversation_text(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> kept;
    std::size_t total = 0;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role == "tool" || it->content.empty()) continue;
        std::string content;
        if (it->content.size() > k_message_limit) {
            content = std::string(core::truncate_utf8_bytes(it->content, k_message_limit)) + "...";
        } else {
            content = it->content;
        }
        std::string line = it->role + ": " + content;
        // The joining newlines are not counted, so the result can exceed the budget by one byte
        // per line break; line_length leaves them out too.
        total += line.size();
        if (total > k_conversation_budget) break;
        kept.push_back(std::move(line));
    }
    std::string out;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!out.empty()) out += '\n';
        out += *it;
    }
    return out;
}

// Matches user_id exactly, so memories held under a wider or narrower owner id are not listed.
// Every failure gives an empty string, since the list only helps to avoid duplicates and
// extraction can go on without it.
std::string load_memories(const db::Store& store, const std::string& owner_id) {
    auto conn = db::get_conn(store);
    if (!conn) return {};
    auto stmt = (*conn)->prepare(
        "SELECT id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id "
        "FROM memories WHERE namespace LIKE 'tacit/%' AND user_id = ?1 ORDER BY access_count DESC LIMIT ?2");
    if (!stmt) return {};
    if (!stmt->bind_params({owner_id, k_existing_memory_limit})) return {};
    auto rows = db::collect_memory_rows(*stmt);
    if (!rows || rows->empty()) return {};
    std::string out = "Existing memories (do not duplicate):\n";
    for (const auto& row : *rows) {
        out += "- " + row.key + ": ";
        if (row.value.size() > k_existing_value_limit) {
            out += core::truncate_utf8_bytes(row.value, k_existing_value_limit);
            out += "...";
        } else {
            out += row.value;
        }
        out += '\n';
    }
    // The empty line sets the list apart from "Conversation:", which follows the placeholder on
    // the same prompt line.
    out += '\n';
    return out;
}

// Fills the placeholders line by line and joins with newlines between lines only, so the prompt
// ends without one. Empty existing memories simply vanish, leaving "Conversation:" at the start of
// its line.
std::string extraction_prompt(const std::vector<MemoryTopic>& topics, std::string_view existing_memories,
                              std::string_view conversation) {
    std::string topic_lines;
    if (topics.empty()) {
        topic_lines = k_default_topic_line;
    } else {
        for (const auto& t : topics) {
            // The second and later topics are indented by twelve spaces; the first takes the
            // placeholder's place at the start of the line.
            if (!topic_lines.empty()) topic_lines += "\n            ";
            topic_lines += "- \"" + t.slug + "\" \u2014 " + t.description;
        }
    }
    std::string prompt;
    for (std::size_t i = 0; i < k_prompt_lines.size(); ++i) {
        if (i > 0) prompt += '\n';
        std::string line(k_prompt_lines[i]);
        replace_once(line, "{topics}", topic_lines);
        replace_once(line, "{existing_memories}", existing_memories);
        replace_once(line, "{conversation}", conversation);
        prompt += line;
    }
    return prompt;
}

ai::ChatRequest extraction_request(std::string prompt, std::string model) {
    ai::ChatRequest r;
    ai::Message m;
    m.role = "user";
    m.content = std::move(prompt);
    r.messages.push_back(std::move(m));
    r.system = std::string(k_fact_extractor_system);
    r.model = std::move(model);
    r.max_tokens = k_extraction_max_tokens;
    // Zero temperature keeps the answer as repeatable as the model allows, which suits output that
    // is parsed as JSON.
    r.temperature = 0;
    return r;
}

// The provider must be set, as it is used without a test. Reads until the stream gives no further
// event, so the call lasts as long as the stream does.
MemoryResult<std::string> ask_memory_curator(std::string prompt, const ai::ProviderHandle& provider,
                                             std::string model) {
    ai::ChatRequest request = extraction_request(std::move(prompt), std::move(model));
    // Replaces the extractor's system text that extraction_request has just set; the token limit
    // and temperature stay.
    request.system = std::string(k_memory_curator_system);
    auto stream = provider->stream(request);
    if (!stream) return std::unexpected(MemoryError::provider("provider error: " + stream.error().to_string()));
    std::string answer;
    while (auto e = stream->recv()) {
        if (e->kind == ai::StreamEventKind::Text) answer += e->text;
    }
    return answer;
}

// Splits the setting at its first slash, so "acme/team/small" looks for the provider "acme" and
// gives the model "team/small". Null entries in the list are passed over, and a setting without a
// slash gives none.
std::optional<std::pair<ai::ProviderHandle, std::string>> resolve_provider_model(
    const config::ModelsConfig& catalog, const std::vector<ai::ProviderHandle>& providers) {
    if (!catalog.task_routing || catalog.task_routing->aux.empty()) return std::nullopt;
    const std::string& ref = catalog.task_routing->aux;
    const auto slash = ref.find('/');
    if (slash == std::string::npos || providers.empty()) return std::nullopt;
    const std::string_view id = std::string_view(ref).substr(0, slash);
    for (const auto& p : providers) {
        if (p && p->id() == id) return std::make_pair(p, ref.substr(slash + 1));
    }
    return std::nullopt;
}

std::optional<std::pair<ai::ProviderHandle, std::string>> choose_side_call_provider(
    const config::ModelsConfig& catalog, const std::vector<ai::ProviderHandle>& providers, ai::ProviderHandle own,
    std::string own_model) {
    // A setting that names an absent provider falls through to the run's own. The model always
    // travels with its provider, so own_model is never sent to the auxiliary one.
    if (auto aux = resolve_provider_model(catalog, providers)) return aux;
    if (!own) return std::nullopt;
    return std::make_pair(std::move(own), std::move(own_model));
}

// Two layers of result: the outer is empty when the answer holds no complete object, the inner
// carries an error when the object cannot be read as facts. extract_memory_facts logs only the
// second.
std::optional<MemoryResult<ExtractedFacts>> read_extraction_answer(std::string_view answer) {
    auto object = extract_json_object(answer);
    if (!object) return std::nullopt;
    return read_extracted_facts(*object);
}

// Two guards hold the limit: the timer cancels the token given to the request, which also covers
// the start of the stream, and the loop's deadline bounds each read.
MemoryResult<std::string> stream_text_within(const ai::ProviderHandle& provider, ai::ChatRequest request,
                                             std::chrono::milliseconds limit) {
    if (!provider) return std::unexpected(MemoryError::provider("provider error: no provider"));
    core::CancellationToken limit_token;
    core::CancellationToken finished;
    request.cancel = limit_token;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The request ends at the limit, and with the reading below however
    // that ends.
    auto timer = core::spawn(
        [limit_token, finished, limit] {
            // wait_for is true once the call has finished, and the timer task then ends early
            // instead of sleeping out the limit.
            if (!finished.wait_for(limit)) limit_token.cancel();
        },
        "memory side call limit");
    // Declared after the timer and before the stream, so on every return the stream is destroyed
    // first, then both tokens are cancelled, and only then does the timer handle go.
    struct EndCall {
        core::CancellationToken& finished;
        core::CancellationToken& request;
        ~EndCall() {
            finished.cancel();
            request.cancel();
        }
    } end_call{finished, limit_token};

    auto stream = provider->stream(request);
    if (!stream) return std::unexpected(MemoryError::provider("provider error: " + stream.error().to_string()));
    std::string answer;
    while (true) {
        // Recomputed for each event, so many small deltas share one limit instead of each getting
        // a fresh one. The cast drops fractions: under one millisecond left counts as 0 and ends
        // the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto e = stream->recv_until(limit_token, left);
        if (!e) break;
        if (e->kind == ai::StreamEventKind::Text) answer += e->text;
    }
    return answer;
}

std::optional<ExtractedFacts> extract_memory_facts(const ExtractionInput& input) {
    const std::string conversation = build_conversation_text(input.messages);
    // Checked before the memories are read, so a stretch of only tool or empty messages costs
    // neither a query nor a model call.
    if (conversation.empty() || !input.provider) return std::nullopt;
    const std::string existing =
        input.store && input.owner_id ? load_memories(*input.store, *input.owner_id) : std::string();
    ai::ChatRequest request = extraction_request(extraction_prompt(input.topics, existing, conversation), input.model);

    auto answer = stream_text_within(input.provider, std::move(request), input.call_limit);
    if (!answer) {
        log().warn("memory extraction " + answer.error().message());
        return std::nullopt;
    }
    auto facts = read_extraction_answer(*answer);
    if (!facts) return std::nullopt;
    // The outer optional holds a value here; this tests the inner result, and the move below
    // unwraps both layers.
    if (!*facts) {
        log().warn("failed to parse extracted facts: " + facts->error().message());
        return std::nullopt;
    }
    return std::move(**facts);
}

}  // namespace orvo::agent::memory
