/*
 * Prepares what a voice call needs before it starts: the agent it belongs to, the session key, a
 * check that the chat may be used, the model's instructions, its one tool and the voice. The agent
 * id should be resolved first, since the key, the chat check and the voice lookup all work on that
 * id. Database lookups that fail are not reported from here; each function falls back to a default
 * or to its input.
 */
#include "server/voice/voice_setup.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/chat_queries.h"
#include "voice/voices.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::voice");
    return l;
}

// Tells the model to call a tool named `orvo`, so this text and voice_task_tool_definition must
// keep the same name.
constexpr std::string_view kPersona =
    "You are the user's Orvo AI employee, speaking with them by voice. Be concise and conversational "
    "\xE2\x80\x94 short sentences, no markdown, no lists. For ANYTHING that needs real data or action (files, "
    "printers, email, calendar, web, documents, system info), call the `orvo` tool with the task and relay its "
    "result aloud \xE2\x80\x94 never guess and never claim you can't act. While it works, tell the user you're on "
    "it. If the result says something needs approval or a permission, say so plainly and point them to the Orvo "
    "desktop app.";

constexpr std::size_t kHistoryMessages = 12;
constexpr std::size_t kHistoryChars = 300;

// Exact matches on the Kinn id or handle are tried over all agents before any match by name. For
// "bot_7_anna-lee" the part after the second underscore, "anna-lee", is then compared with the end
// of each handle and with the slug of each name, so an agent called "Anna Lee" is found.
std::optional<std::string> find_by_identity(const std::vector<db::AgentRow>& agents, const std::string& given) {
    for (const auto& a : agents) {
        if (a.kinn_agent_id == given || a.handle == given) return a.id;
    }
    if (!given.starts_with("bot_")) return std::nullopt;
    const auto rest = std::string_view(given).substr(4);
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const auto suffix = rest.substr(underscore + 1);
    for (const auto& a : agents) {
        if ((a.handle && std::string_view(*a.handle).ends_with(suffix)) || voice_name_slug(a.name) == suffix) return a.id;
    }
    return std::nullopt;
}

// Goes from the surest reading to the loosest: the fixed id "assistant", an existing agent id,
// then a Kinn identity. The order matters, as a real agent id must not be reinterpreted as
// somebody's handle.
std::string resolved_id(const db::Store& store, const std::string& given) {
    if (given == "assistant") return given;
    if (auto a = db::get_agent(store, given); a && *a) return given;
    if (auto agents = db::list_agents(store, 1000)) {
        if (auto id = find_by_identity(*agents, given)) return *id;
    }
    // The search starts after "bot_", so "bot_7" means the assistant, while an unmatched
    // "bot_7_anna" is returned unchanged.
    if (given.starts_with("bot_") && given.find('_', 4) == std::string::npos) return "assistant";
    return given;
}

}  // namespace

// Only ASCII letters are lowered; bytes of other UTF-8 characters pass through. "Anna_Lee Ops"
// becomes "anna-lee-ops", and two spaces in a row give two hyphens.
std::string voice_name_slug(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == ' ' || c == '_') {
            out += '-';
        } else {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
    }
    return out;
}

std::string resolve_voice_agent_id(const db::Store& store, const std::string& given) {
    auto id = resolved_id(store, given);
    if (id != given) log().info("voice agent id resolved from kinn identity", {{"given", given}, {"resolved", id}});
    return id;
}

// check_voice_chat compares stored session names with the start of this format, so the two must
// change together.
std::string voice_session_key(std::string_view agent_id, std::string_view chat_id) {
    return "agent:" + std::string(agent_id) + ":thread:" + std::string(chat_id);
}

std::expected<void, std::string> check_voice_chat(const db::Store& store, std::string_view agent_id,
                                                   std::string_view chat_id) {
    if (!core::is_canonical_uuid(chat_id)) return std::unexpected("Voice needs a chat id in UUID form.");
    auto chat = db::get_chat(store, chat_id);
    // A chat that is not there, or has no session name, belongs to no agent yet and is accepted.
    if (!chat || !*chat || !(*chat)->session_name) return {};
    const std::string& session = *(*chat)->session_name;
    // The closing colon is part of the prefix, so agent "a1" does not match a session of "a12".
    // Session names that do not start with "agent:" are accepted as well.
    const std::string own = "agent:" + std::string(agent_id) + ":";
    if (session.starts_with("agent:") && !session.starts_with(own)) {
        return std::unexpected("That chat belongs to another agent.");
    }
    return {};
}

std::string build_voice_instructions(const db::Store& store, std::string_view chat_id) {
    std::string text(kPersona);
    auto messages = db::get_chat_messages(store, chat_id);
    if (!messages || messages->empty()) return text;
    const auto& all = *messages;
    // Takes the newest messages: of 30, those at index 18 to 29. The test avoids an unsigned
    // underflow when there are fewer than 12.
    const std::size_t from = all.size() > kHistoryMessages ? all.size() - kHistoryMessages : 0;
    std::vector<std::string> lines;
    for (std::size_t i = from; i < all.size(); ++i) {
        const auto& m = all[i];
        // Empty messages are dropped after the window is chosen, so fewer than 12 lines may
        // remain, or none, and then the persona stands alone.
        if (m.content.empty()) continue;
        // Every role other than "user" is shown as "You", the model's own side. The cut counts
        // characters, not bytes, so it does not split one.
        lines.push_back(std::string(m.role == "user" ? "User" : "You") + ": " +
                        std::string(core::truncate_utf8_chars(m.content, kHistoryChars)));
    }
    if (lines.empty()) return text;
    text += "\n\nThis voice call continues an ongoing chat. Recent messages:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    text += "\nContinue naturally \xE2\x80\x94 do not greet from scratch.";
    return text;
}

nlohmann::json voice_task_tool_definition() {
    return {
        {"type", "function"},
        {"name", "orvo"},
        {"description",
         "Hand a task to your Orvo employee brain \xE2\x80\x94 use this for ANYTHING that needs real data or action: "
         "files, printers, email, calendar, web, apps, documents, system info. Pass the user's request restated "
         "with all spoken context needed to complete it. It runs the full toolchain and returns the completed "
         "result for you to relay aloud."},
        {"parameters",
         {{"type", "object"},
          {"properties",
           {{"task",
             {{"type", "string"},
              {"description",
               "The user's request, self-contained (include names, files, choices already made in this "
               "conversation)."}}}}},
          {"required", nlohmann::json::array({"task"})}}},
    };
}

std::string voice_for_agent(const db::Store& store, const std::string& agent_id) {
    auto a = db::get_agent(store, agent_id);
    // A failed lookup, an unknown agent and an agent with no voice set all get the same default
    // voice.
    if (!a || !*a || (*a)->voice.empty()) return "eve";
    return std::string(voice::vendor_voice_id((*a)->voice));
}

}  // namespace orvo::server
