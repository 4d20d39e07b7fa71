// The session and context resources of the `agent` tool: the stored
// conversations the caller may see (an agent its own sessions, "agent:<id>:…";
// the main assistant every one), a search over their messages, one
// session's history, and a fresh conversation in place of the current one.
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Lists are fetched from offset 0, so this is the whole of what one call can show, and the heading
// counts the rows returned, not those stored.
constexpr std::int64_t kListedSessions = 50;
constexpr std::int64_t kSearchHits = 20;
constexpr std::size_t kHistoryLines = 50;
// This limit and the next count bytes, not characters, so text outside ASCII is cut after fewer
// characters.
constexpr std::size_t kHistoryContent = 200;
constexpr std::size_t kLastUserContent = 100;

// The dots come on top of `max`: with a limit of 200, a text of 200 bytes passes unchanged, while
// one of 201 is shortened and then gains three more bytes. The cut goes through the UTF-8 helper
// because a plain `substr` could split a multi-byte character.
std::string cut(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    return std::string(core::truncate_utf8_bytes(text, max)) + "...";
}

// The key prefix of the caller's sessions; none for the main assistant,
// who sees every session.
std::optional<std::string> scope_prefix(const ToolContext& ctx) {
    const auto agent = session_agent_id(ctx.session_key);
    // No prefix means no limit at all, so each condition here grants sight of every session. A key
    // that names no agent, an empty id and the primary agent all count as the main assistant.
    if (!agent || agent->empty() || *agent == db::k_primary_agent_id) return std::nullopt;
    // The closing colon is part of the match: without it, agent "ab" would also reach the sessions
    // of "abc".
    return "agent:" + *agent + ":";
}

// Whether the caller may read or clear the session; its own always.
bool in_scope(const db::Store& store, const ToolContext& ctx, const std::string& session_id) {
    const auto prefix = scope_prefix(ctx);
    // The run's own session passes before the store is asked, so it needs neither a stored row nor
    // a name.
    if (!prefix || session_id == ctx.session_id) return true;
    auto row = db::get_session(store, session_id);
    // The session's key is kept in its name. A failed lookup, a missing row and a session without
    // a name all end in a refusal.
    return row && *row && (*row)->name && (*row)->name->starts_with(*prefix);
}

// A `session_id` that is absent or not a string, such as the number 12, falls back to the current
// session. The result is unchecked input, so callers pass it through `in_scope` before they act on
// it.
std::string target_session(const json& input, const ToolContext& ctx) {
    auto it = input.find("session_id");
    return it != input.end() && it->is_string() ? it->get<std::string>() : ctx.session_id;
}

// The chat that holds the session's messages: the run's own for its own
// session, else the session's active chat, else its key.
std::string chat_of(const db::Store& store, const ToolContext& ctx, const std::string& session_id) {
    if (session_id == ctx.session_id && !ctx.chat_id.empty()) return ctx.chat_id;
    return db::session_chat_id_or_default(store, session_id);
}

// The day in UTC, so 86400 gives "1970-01-02". A time that cannot be converted, or whose text does
// not fit the buffer, gives an empty string; the contents of `buf` are unspecified after
// `strftime` returns 0.
std::string utc_date(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return {};
    char buf[16];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return {};
    return buf;
}

ToolResult session_list(const db::Store& store, const ToolContext& ctx) {
    const auto prefix = scope_prefix(ctx);
    // The prefix goes into the query rather than filtering its result, so other agents' sessions
    // don't use up the caller's 50 rows.
    auto rows = prefix ? db::list_sessions_by_key_prefix(store, *prefix, kListedSessions, 0)
                       : db::list_sessions(store, kListedSessions, 0);
    if (!rows) return tool_result_error("Failed to list sessions: " + rows.error().to_string());
    if (rows->empty()) return tool_result_ok("No sessions.");
    std::string text = fmt::format("{} sessions:\n", rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& s = (*rows)[i];
        if (i) text += "\n";
        text += fmt::format("- {} ({}): {} messages", s.id, s.name.value_or("-"), s.message_count.value_or(0));
    }
    return tool_result_ok(std::move(text));
}

ToolResult session_query(const db::Store& store, const json& input, const ToolContext& ctx) {
    const std::string query = input_text(input, "query").value_or("");
    if (query.empty())
        return tool_result_error(missing_param_error(
            "query", "query", R"(agent(resource: "session", action: "query", query: "meeting notes"))"));
    const auto prefix = scope_prefix(ctx);
    // The view passed here points into `prefix`, which must stay alive until the search returns.
    auto hits = db::search_chat_messages(store, query, input_limit(input, kSearchHits),
                                         prefix ? std::optional<std::string_view>(*prefix) : std::nullopt);
    if (!hits) return tool_result_error("Chat search failed: " + hits.error().to_string());
    if (hits->empty()) return tool_result_ok("No messages found matching: " + query);
    std::string text = fmt::format("{} messages (best match first):\n", hits->size());
    for (std::size_t i = 0; i < hits->size(); ++i) {
        const auto& h = (*hits)[i];
        if (i) text += "\n";
        // A chat without a title shows its id in both places.
        text += "- [" + (h.chat_title.empty() ? h.chat_id : h.chat_title) + " \xC2\xB7 " + h.chat_id + " \xC2\xB7 " +
                utc_date(h.created_at) + "] " + h.role + ": " + h.snippet;
    }
    return tool_result_ok(std::move(text));
}

ToolResult session_history(const db::Store& store, const json& input, const ToolContext& ctx) {
    const std::string session_id = target_session(input, ctx);
    if (!in_scope(store, ctx, session_id)) return tool_result_error("Not authorized to read this session");
    auto messages = db::get_chat_messages(store, chat_of(store, ctx, session_id));
    if (!messages) return tool_result_error("Failed to get history: " + messages.error().to_string());
    if (messages->empty()) return tool_result_ok("No messages in session: " + session_id);
    // The heading gives the full count, even when fewer lines follow.
    std::string text = fmt::format("{} messages:\n", messages->size());
    // Keeps the tail of the list: of 120 messages, `first` is 70 and indexes 70 to 119 are shown.
    // The comparison also guards the unsigned subtraction, which would wrap around for a list
    // shorter than the limit.
    const std::size_t first = messages->size() > kHistoryLines ? messages->size() - kHistoryLines : 0;
    for (std::size_t i = first; i < messages->size(); ++i) {
        const auto& m = (*messages)[i];
        if (i > first) text += "\n";
        text += "[" + m.id + "] " + m.role + ": " + cut(m.content, kHistoryContent);
    }
    return tool_result_ok(std::move(text));
}

// A fresh conversation for the session: the next turn starts without the
// stored messages, which stay in their chat.
types::Result<void> restart(const AgentTool& tool, const std::string& session_id) {
    const auto& start = tool.new_conversation();
    // The callback may be unset, and calling an empty one would throw.
    if (!start) return std::unexpected(types::CoreError::internal("conversations cannot be restarted here"));
    auto chat = start(session_id);
    // NotFound counts as success: with nothing stored for the session, the next turn starts fresh
    // anyway.
    if (!chat && chat.error().kind() != types::CoreError::Kind::NotFound) return std::unexpected(chat.error());
    return {};
}

ToolResult session_clear(const AgentTool& tool, const db::Store& store, const json& input, const ToolContext& ctx) {
    const std::string session_id = target_session(input, ctx);
    // `restart` does no scope check of its own, so this one has to come first.
    if (!in_scope(store, ctx, session_id)) return tool_result_error("Not authorized to clear this session");
    if (auto r = restart(tool, session_id); !r) return tool_result_error("Failed to clear session: " + r.error().to_string());
    return tool_result_ok("Cleared session: " + session_id);
}

ToolResult context_summary(const db::Store& store, const ToolContext& ctx) {
    // Reads the run's own session only, hence no scope check.
    auto messages = db::get_chat_messages(store, chat_of(store, ctx, ctx.session_id));
    if (!messages) return tool_result_error("Failed to get context: " + messages.error().to_string());
    std::size_t users = 0, assistants = 0, tools = 0;
    std::string last_user = "-";
    for (const auto& m : *messages) {
        if (m.role == "user") {
            ++users;
            // Overwritten at each user message, so the last in the list remains; "-" stays when
            // there is none.
            last_user = cut(m.content, kLastUserContent);
        } else if (m.role == "assistant") {
            ++assistants;
        } else if (m.role == "tool") {
            ++tools;
        }
    }
    // The total includes messages of other roles, so the three counts may add up to less.
    return tool_result_ok(fmt::format("Session: {}\nMessages: {} ({} user, {} assistant, {} tool)\nLast user message: {}",
                                      ctx.session_id, messages->size(), users, assistants, tools, last_user));
}

}  // namespace

// "agent:ada:main" gives "ada", and so does "agent:ada", since without a second colon the rest is
// taken whole. "agent:" alone gives an empty id rather than nullopt, so callers have to handle
// both.
std::optional<std::string> session_agent_id(std::string_view session_key) {
    constexpr std::string_view prefix = "agent:";
    if (!session_key.starts_with(prefix)) return std::nullopt;
    const auto rest = session_key.substr(prefix.size());
    return std::string(rest.substr(0, rest.find(':')));
}

ToolResult handle_session_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    const std::string action = input_text(input, "action").value_or("");
    // Answered before the store is looked at, so it works without session storage.
    if (action == "status") return tool_result_ok("Current session: " + ctx.session_id);
    // A new action needs an entry here and a branch below; with the entry alone it would fall
    // through to the final return and clear the session.
    const bool known = action == "list" || action == "query" || action == "history" || action == "clear";
    if (!known)
        return tool_result_error("Unknown session action: " + action +
                                 ". Available: list, history, status, clear, query");
    if (!tool.store()) return tool_result_error("Session storage not available");
    const db::Store& store = *tool.store();
    if (action == "list") return session_list(store, ctx);
    if (action == "query") return session_query(store, input, ctx);
    if (action == "history") return session_history(store, input, ctx);
    return session_clear(tool, store, input, ctx);
}

ToolResult handle_context_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    const std::string action = input_text(input, "action").value_or("");
    if (action == "compact")
        return tool_result_ok(
            "Context compaction noted. The agentic loop will apply sliding window pruning on the next iteration.");
    if (action != "summary" && action != "reset")
        return tool_result_error("Unknown context action: " + action + ". Available: summary, reset, compact");
    if (!tool.store()) return tool_result_error("Session storage not available");
    if (action == "summary") return context_summary(*tool.store(), ctx);
    // Always the current session: a `session_id` in the input is ignored here.
    if (auto r = restart(tool, ctx.session_id); !r) return tool_result_error("Failed to reset: " + r.error().to_string());
    return tool_result_ok("Session context has been reset.");
}

}  // namespace orvo::tools
