/*
 * Shrinks a chat history in stages, judging its length by byte counts instead of a tokenizer. Two
 * stages replace older tool results with a marker or a shortened head, a third shortens older user
 * and assistant turns, and a split then divides the list into kept and dropped messages, the
 * latter condensed into a digest. Lists are moved from stage to stage, so one stage's output is
 * the next one's input. A result finds its call by walking back to the nearest assistant message,
 * which keeps working between stages because none of them changes roles, stored calls or message
 * order.
 */
#include "agent/compaction/history_compaction.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utf8.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

const core::Logger& pruning_log() {
    static const core::Logger l("orvo_agent::pruning");
    return l;
}

// Begins with a line feed because truncate_read_result leaves out the one it cuts at.
constexpr std::string_view reread_note =
    "\n\xE2\x80\xA6(truncated to save context \xE2\x80\x94 the full content was read successfully; re-read this "
    "path if you need the rest)";

// Compares with six ASCII characters, so the bytes of a multi-byte UTF-8 character never count as
// space and neither the locale nor a negative char value matters, as they would with std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Lines end at a line feed; a carriage return before it is dropped; a final
// line feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text` and must not outlive it. "a\r\n\nb\n" gives "a", "" and "b"; an
    // empty text gives no lines.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // With no line feed left, `nl` is npos and the whole rest is taken. The break below must
        // come before nl + 1, which would wrap to 0 and repeat the same line forever.
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A member of another type counts as absent, and so does one asked of an array or null, so callers
// can pass stored JSON of whatever shape without an exception.
std::optional<std::string> text_member(const json& input, const char* key) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The compacted form of `m` with its new text, in place: every other field
// stays, its tool results each get the new text.
void rebuild(ChatMessage& m, std::string text, std::int64_t min_estimate) {
    if (m.tool_results) {
        json results = json::array();
        // Without exceptions, malformed text parses to a discarded value, which is not an array
        // and so ends as the single entry with an empty id.
        json parsed = json::parse(*m.tool_results, nullptr, false);
        auto entry = [&](std::string id) {
            return json{{"content", text}, {"is_error", false}, {"tool_call_id", std::move(id)}};
        };
        if (parsed.is_array()) {
            // An entry without a string id gets "" instead of being left out, so the number of
            // results stays the same.
            for (const auto& e : parsed) results.push_back(entry(text_member(e, "tool_call_id").value_or("")));
        } else {
            results.push_back(entry(""));
        }
        // The text can hold bytes that are not valid UTF-8. The default handler would throw on
        // them; this one writes a replacement character.
        m.tool_results = results.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    // Counts the new text alone, not the JSON around it: "[cleared]" has 9 bytes and gives 2. It
    // must run before the move below, which leaves `text` without a dependable size.
    m.token_estimate = std::max<std::int64_t>(static_cast<std::int64_t>(text.size() / 4), min_estimate);
    m.content = std::move(text);
}

// A copy of `m` without its content (about to be replaced).
ChatMessage copy_without_content(const ChatMessage& m) {
    // Copied field by field to spare a copy of a long content, so a field added to ChatMessage is
    // lost in stage 2 unless it is copied here too.
    ChatMessage out;
    out.id = m.id;
    out.chat_id = m.chat_id;
    out.role = m.role;
    out.metadata = m.metadata;
    out.created_at = m.created_at;
    out.day_marker = m.day_marker;
    out.tool_calls = m.tool_calls;
    out.tool_results = m.tool_results;
    out.token_estimate = m.token_estimate;
    out.html = m.html;
    return out;
}

// Whether the text holds "data:image/": found by its colon, which most
// texts have few of, so a long tool result is passed over quickly.
bool has_inline_image(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // Starting at byte 4 guarantees four bytes before every colon found, so colon - 4 stays inside
    // the text. A text shorter than that starts at its end and skips the loop.
    for (const char* p = begin + std::min<std::size_t>(4, text.size()); p < end;) {
        const void* hit = std::memchr(p, ':', static_cast<std::size_t>(end - p));
        if (hit == nullptr) return false;
        const char* colon = static_cast<const char*>(hit);
        if (std::string_view(colon - 4, 4) == "data" &&
            std::string_view(colon + 1, end - colon - 1).starts_with("image/")) {
            return true;
        }
        p = colon + 1;
    }
    return false;
}

// `rebuilt` must already carry the estimate that rebuild stored. A marker or head can be longer
// than what it replaces; the unsigned difference would then wrap, so it counts as 0.
std::uint64_t saved(std::uint64_t old_estimate, const ChatMessage& rebuilt) {
    const auto now = static_cast<std::uint64_t>(rebuilt.token_estimate.value_or(0));
    return old_estimate > now ? old_estimate - now : 0;
}

// Broader than has_substantive_tool_results: a stored "null" counts here as well. Being too broad
// only moves the window's cut to an older message.
bool is_tool_result_for_window(const ChatMessage& m) {
    return m.role == "tool" || (m.tool_results && !m.tool_results->empty() && *m.tool_results != "[]");
}

// The rules of the tool each stored call names, asked once per name.
class StoredRules {
public:
    // Keeps a reference to the lookup, which must outlive this object.
    explicit StoredRules(const StoredCallRules& lookup) : lookup_(lookup) {}

    const tools::CallRules& of(const std::string& name) {
        auto it = found_.find(name);
        // A null answer is stored too, so an unknown name is looked up once and falls back to the
        // base rules from then on.
        if (it == found_.end()) it = found_.emplace(name, lookup_ ? lookup_(name) : nullptr).first;
        return it->second ? *it->second : tools::no_call_rules();
    }

private:
    const StoredCallRules& lookup_;
    // Owns the rules while the object lives. The references given out by of(), and the pointers
    // stage 2 keeps to them, depend on that.
    std::map<std::string, std::shared_ptr<const tools::CallRules>, std::less<>> found_;
};

std::string stage2_marker(const tools::CallRules& rules, const ToolCallRef& call, const ChatMessage& m,
                          std::size_t line_count) {
    if (auto marker = rules.compaction_marker(call, m.content, line_count)) return *marker;
    const std::string lines = std::to_string(line_count);
    if (!call.resource.empty()) return "[" + call.name + ":" + call.resource + "] " + lines + " lines";
    return "[" + call.name + "] " + lines + " lines";
}

}  // namespace

std::uint64_t message_size(const ChatMessage& m) {
    std::uint64_t size = m.content.size();
    if (m.tool_calls) size += m.tool_calls->size();
    if (m.tool_results) size += m.tool_results->size();
    // Added once however many images the content holds, on top of the bytes of the image text
    // itself; it comes to 2,000 tokens.
    if (has_inline_image(m.content)) size += 8000;
    return size;
}

std::uint64_t message_token_estimate(const ChatMessage& m) { return message_size(m) / 4; }

std::uint64_t list_token_estimate(const std::vector<ChatMessage>& messages) {
    std::uint64_t total = 0;
    // Each message is rounded down before adding: three messages of 7 bytes count 3, not 21 / 4 =
    // 5.
    for (const auto& m : messages) total += message_token_estimate(m);
    return total;
}

bool has_substantive_tool_results(const ChatMessage& m) {
    return m.tool_results && !m.tool_results->empty() && *m.tool_results != "[]" && *m.tool_results != "null";
}

ToolCallRef find_tool_call_for_result(const std::vector<ChatMessage>& messages, std::size_t position) {
    ToolCallRef ref{.name = "unknown"};
    // The search starts just before `position`, so a message is never taken as its own call.
    // Testing before decrementing lets the unsigned index stop at 0 without wrapping.
    for (std::size_t i = std::min(position, messages.size()); i-- > 0;) {
        const auto& m = messages[i];
        if (m.role != "assistant") continue;
        // The nearest assistant message settles the answer even when it has no usable calls; going
        // further back would pair the result with a call from an earlier turn.
        if (!m.tool_calls) return ref;
        json calls = json::parse(*m.tool_calls, nullptr, false);
        if (!calls.is_array() || calls.empty()) return ref;
        const json& first = calls.front();
        if (auto name = text_member(first, "name")) ref.name = *name;
        if (first.is_object() && first.contains("input")) {
            const json& input = first["input"];
            ref.resource = text_member(input, "resource").value_or("");
            ref.action = text_member(input, "action").value_or("");
            ref.url = text_member(input, "url");
            ref.command = text_member(input, "command");
            ref.path = text_member(input, "path");
        }
        return ref;
    }
    return ref;
}

std::string truncate_read_result(std::string_view text) {
    if (text.size() <= read_result_head_bytes) return std::string(text);
    // Moves the cut back to the start of a character, so that no multi-byte character is split.
    const std::size_t n = core::floor_char_boundary(text, read_result_head_bytes);
    std::size_t cut = n;
    auto nl = text.substr(0, n).rfind('\n');
    // A line end is used only if it keeps more than half of the head. A last line feed at 3,400
    // cuts there; one at 900 is ignored and the text is cut at `n`, in the middle of a line.
    if (nl != std::string_view::npos && nl > read_result_head_bytes / 2) cut = nl;
    std::string out(text.substr(0, cut));
    out += reread_note;
    return out;
}

CompactionResult time_based_micro_compact(std::vector<ChatMessage> list, std::uint64_t threshold, std::int64_t now_unix,
                                          const StoredCallRules& rules) {
    CompactionResult r{std::move(list), 0};
    // A read-only name for the list inside `r`; writes go through r.messages, and both see the
    // same elements.
    const std::vector<ChatMessage>& messages = r.messages;
    // Each message's size, read once: the long results are most of the list.
    std::vector<std::uint64_t> sizes(messages.size());
    std::uint64_t estimate = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        sizes[i] = message_size(messages[i]);
        estimate += sizes[i] / 4;
    }
    if (estimate < threshold) return r;
    auto last = std::find_if(messages.rbegin(), messages.rend(), [](const auto& m) { return m.role == "assistant"; });
    // Without an assistant message, or with one whose time is 0, the idle time cannot be told and
    // the list is returned as it is.
    if (last == messages.rend() || last->created_at == 0) return r;
    const std::int64_t gap = std::max<std::int64_t>(now_unix, 0) - last->created_at;
    // The limit itself does not count as stale: a gap of 299 returns here, 300 goes on.
    if (gap <= stale_session_gap_secs) return r;

    std::vector<std::size_t> results;  // newest first
    for (std::size_t i = messages.size(); i-- > 0;) {
        if (messages[i].role == "tool" || has_substantive_tool_results(messages[i])) results.push_back(i);
    }
    if (results.size() < 2) return r;
    StoredRules tool_rules(rules);
    // Starts at 1 because entry 0 is the newest result, which stays whole.
    for (std::size_t k = 1; k < results.size(); ++k) {
        const std::size_t i = results[k];
        const ChatMessage& m = messages[i];
        // Under 40 bytes, or 10 tokens, there is next to nothing to gain.
        if (sizes[i] < 40) continue;
        auto call = find_tool_call_for_result(messages, i);
        std::string text =
            tool_rules.of(call.name).rereadable(call) ? truncate_read_result(m.content) : std::string("[cleared]");
        // The sizes were read before any change, which is still right here because each message is
        // rebuilt at most once. A cleared message of 4,000 bytes counts 1000 - 2 = 998 saved.
        const auto before = sizes[i] / 4;
        rebuild(r.messages[i], std::move(text), 2);
        r.tokens_saved += saved(before, r.messages[i]);
    }
    pruning_log().debug(
        "Time-based micro-compact fired (stale session)",
        {{"gap_secs", gap}, {"tool_results_cleared", results.size() - 1}, {"tokens_saved", r.tokens_saved}});
    return r;
}

CompactionResult micro_compact_tool_results(std::vector<ChatMessage> list, std::uint64_t threshold,
                                            const StoredCallRules& rules) {
    CompactionResult r{std::move(list), 0};
    const std::vector<ChatMessage>& messages = r.messages;
    if (messages.empty() || list_token_estimate(messages) < threshold) return r;
    struct Candidate {
        std::size_t position;
        std::size_t age;
        int rank;
        ToolCallRef call;
        const tools::CallRules* rules;
    };
    // Must outlive `candidates`, whose `rules` pointers refer to objects it owns.
    StoredRules tool_rules(rules);
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if ((m.role == "tool" || m.role == "assistant") && has_substantive_tool_results(m)) {
            auto call = find_tool_call_for_result(messages, i);
            const tools::CallRules& of = tool_rules.of(call.name);
            const int rank = of.compaction_rank(call);
            candidates.push_back({i, messages.size() - i, rank, std::move(call), &of});
        }
    }
    // The loop below spares five candidates, so with fewer than six there is nothing to replace.
    if (candidates.size() < 6) return r;
    // Puts what is given up first at the front: lower ranks before higher ones, and older results
    // first within a rank. The five spared are therefore those of the highest ranks, not simply
    // the newest.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.age > b.age;
    });
    // The messages as they were, to give the list back unchanged when the
    // markers save too little.
    std::vector<std::pair<std::size_t, ChatMessage>> originals;
    // With 8 candidates this handles 0, 1 and 2. Adding on the left avoids an unsigned size - 5.
    for (std::size_t k = 0; k + 5 < candidates.size(); ++k) {
        const auto& c = candidates[k];
        const ChatMessage& m = messages[c.position];
        // A result under 400 bytes stays as it is but still uses up its turn; no spared candidate
        // takes its place.
        if (message_size(m) < 400) continue;
        std::string text = c.rules->rereadable(c.call)
                               ? truncate_read_result(m.content)
                               : stage2_marker(*c.rules, c.call, m, split_lines(m.content).size());
        // Must be read before the exchange below, after which `m` refers to the rebuilt message.
        const auto before = message_token_estimate(m);
        ChatMessage rebuilt = copy_without_content(m);
        rebuild(rebuilt, std::move(text), 10);
        r.tokens_saved += saved(before, rebuilt);
        originals.emplace_back(c.position, std::exchange(r.messages[c.position], std::move(rebuilt)));
    }
    // All or nothing: at 999 tokens every original goes back to its position and the saving is
    // reported as 0.
    if (r.tokens_saved < 1000) {
        for (auto& [position, original] : originals) r.messages[position] = std::move(original);
        r.tokens_saved = 0;
    }
    return r;
}

CompactionResult summarize_old_turns(std::vector<ChatMessage> list, std::uint64_t threshold) {
    CompactionResult r{std::move(list), 0};
    const std::vector<ChatMessage>& messages = r.messages;
    // Unlike the first two stages, a list exactly at the threshold is left alone here. Sixteen
    // messages are the fewest that leave one outside the last fifteen.
    if (messages.size() < 16 || list_token_estimate(messages) <= threshold) return r;
    for (std::size_t i = 0; i + 15 < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        const bool user = m.role == "user";
        if (!user && m.role != "assistant") continue;
        const std::size_t limit = user ? 200 : 500;
        if (m.content.size() <= limit) continue;
        // Text that already carries one of these marks is passed over, so a head is not shortened
        // a second time.
        if (m.content.starts_with("[summarized]") || m.content.starts_with("[cleared]")) continue;

        const std::string_view content = m.content;
        std::optional<std::size_t> end;  // the byte after the chosen sentence end
        int ends_seen = 0;
        for (std::size_t at = 0; at < content.size() && at < limit;) {
            // At least one byte per step, so the loop moves on even if the character length comes
            // back as 0.
            const std::size_t len = std::max<std::size_t>(core::utf8_char_len(content, at), 1);
            const char c = content[at];
            // A full stop or line feed in the first 20 bytes is ignored, as it would leave too
            // short a head. A user text ends at the first one after that, an assistant text at the
            // second: with stops at 40 and 120 it keeps 121 bytes. If only one is found within the
            // limit, that one is used.
            if ((c == '.' || c == '\n') && at >= 20) {
                ++ends_seen;
                end = at + 1;
                if (user || ends_seen == 2) break;
            }
            at += len;
        }
        // `head` has to be a string of its own, because `content` is a view into the message that
        // is overwritten below.
        std::string head =
            end ? std::string(trim(content.substr(0, *end))) : std::string(core::truncate_utf8_chars(content, limit));
        const auto before = message_token_estimate(m);
        ChatMessage& out = r.messages[i];
        out.content = "[summarized] " + head + "...";
        // The stored estimate belonged to the long text, so it is removed; the saving is worked
        // out from byte sizes instead.
        out.token_estimate.reset();
        const auto after = message_token_estimate(out);
        r.tokens_saved += before > after ? before - after : 0;
    }
    return r;
}

HistoryWindow split_history_window(std::vector<ChatMessage> messages, std::int64_t run_start,
                                   std::uint64_t window_budget) {
    HistoryWindow w;
    const std::size_t n = messages.size();
    std::optional<std::size_t> cut;  // the first kept position
    if (n > window_message_cap || list_token_estimate(messages) > window_budget) {
        std::uint64_t total = 0;
        for (std::size_t i = n; i-- > 0;) {
            // Messages of the current run are added before they are skipped, so they use up budget
            // and places although they cannot trigger the cut themselves.
            total += message_token_estimate(messages[i]);
            if (messages[i].created_at >= run_start) continue;
            const std::size_t walked_before = n - 1 - i;
            if (total > window_budget || walked_before >= window_message_cap) {
                // Message i is the first that no longer fits, so keeping starts after it. With 100
                // small messages older than the run, i = 19 has 80 after it and the cut is 20. If
                // the very last message is already too big, it is kept anyway, so the window is
                // not empty.
                cut = i + 1 == n ? i : i + 1;
                break;
            }
        }
    }
    while (cut && *cut > 0 && *cut < n && is_tool_result_for_window(messages[*cut])) *cut -= 1;
    // A cut that moved back to 0 over tool results drops nothing. Moving back can also leave the
    // kept part above the budget or the cap, since keeping a result with its call comes first.
    if (!cut || *cut == 0) {
        w.kept = std::move(messages);
        return w;
    }
    const auto at = messages.begin() + static_cast<std::ptrdiff_t>(*cut);
    w.dropped.assign(std::make_move_iterator(messages.begin()), std::make_move_iterator(at));
    w.kept.assign(std::make_move_iterator(at), std::make_move_iterator(messages.end()));
    return w;
}

std::string session_digest(const std::vector<ChatMessage>& messages, std::string_view objective) {
    std::vector<std::string> lines;
    if (!objective.empty()) lines.push_back("Active objective: " + std::string(objective));
    std::string requests;
    std::vector<std::string> tools;
    for (const auto& m : messages) {
        if (m.role == "user" && !m.content.empty()) {
            if (!requests.empty()) requests += "; ";
            if (m.content.size() > 200) {
                requests += core::truncate_utf8_bytes(m.content, 200);
                requests += "...";
            } else {
                requests += m.content;
            }
        }
        if (m.role == "assistant" && m.tool_calls) {
            json calls = json::parse(*m.tool_calls, nullptr, false);
            if (!calls.is_array()) continue;
            // Looks at every call of the message, where find_tool_call_for_result uses the first
            // alone. Each name is listed once, in order of first use.
            for (const auto& c : calls) {
                auto name = text_member(c, "name");
                if (name && std::find(tools.begin(), tools.end(), *name) == tools.end()) tools.push_back(*name);
            }
        }
    }
    if (!requests.empty()) lines.push_back("User requests: " + requests);
    if (!tools.empty()) {
        std::string line = "Tools used: ";
        for (std::size_t i = 0; i < tools.size(); ++i) line += (i ? ", " : "") + tools[i];
        lines.push_back(std::move(line));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::string fold_digest(std::string_view summary, std::string_view digest) {
    if (digest.empty()) return std::string(summary);
    // The limit applies to the summary alone, so the joined text can be longer than it by the
    // digest and the blank line.
    if (!summary.empty() && summary.size() <= summary_append_limit) {
        return std::string(summary) + "\n\n" + std::string(digest);
    }
    return std::string(digest);
}

}  // namespace orvo::agent
