/*
 * Turns lists of tool names into Markdown that a model can act on. The MCP part filters the names
 * by prefix, splits them at "__", groups them by server and prints one block per server; the
 * on-demand part prints its pairs in the order given. Both return an empty string when their
 * filter or list leaves nothing, so a caller can append the result without a test.
 */
#include "agent/prompt/tool_sections.h"

#include <string_view>
#include <unordered_map>

namespace orvo::agent::prompt {

std::string mcp_tools_prompt_section(const std::vector<std::string>& tool_names) {
    // The views point into tool_names, which therefore must not change while this function runs.
    std::vector<std::string_view> kept;
    for (const auto& n : tool_names) {
        if (std::string_view(n).starts_with("mcp__")) kept.push_back(n);
    }
    if (kept.empty()) return {};
    // Servers in the order their first tool comes.
    std::vector<std::string> servers;
    // Keyed by the raw server name. A hash map keeps no useful order, so servers holds the order
    // beside it.
    std::unordered_map<std::string, std::vector<std::string>> tools;
    for (auto name : kept) {
        std::vector<std::string_view> parts;
        std::size_t pos = 0;
        // "mcp__mail__send" has breaks at 3 and 9, which gives "mcp" and "mail" here and leaves
        // "send" for the push after the loop.
        for (std::size_t hit; (hit = name.find("__", pos)) != std::string_view::npos; pos = hit + 2) {
            parts.push_back(name.substr(pos, hit - pos));
        }
        parts.push_back(name.substr(pos));
        // "mcp__mail" has two parts and "mcp__a__b__c" four; neither is listed.
        if (parts.size() != 3) continue;
        const std::string server(parts[1]);
        auto [it, added] = tools.try_emplace(server);
        if (added) servers.push_back(server);
        it->second.emplace_back(parts[2]);
    }
    std::string out =
        "\n\n## Connected MCP Servers\n\nThese are tools from external MCP servers you are connected to. Call them "
        "directly by their full name (e.g., mcp__server__tool_name). They are NOT skills \xE2\x80\x94 they are live "
        "tools available right now.\n";
    for (const auto& server : servers) {
        // The dots are for the heading alone ("my_mail" shows as "my.mail"); the lookup in tools
        // needs the unchanged name.
        std::string shown = server;
        for (char& c : shown) {
            if (c == '_') c = '.';
        }
        out += "\n### " + shown + " (MCP)\nTools: ";
        const auto& list = tools[server];
        for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
        out += "\n";
        std::string_view example = "mcp__server__tool";
        for (auto name : kept) {
            if (name.find(server) != std::string_view::npos) {
                example = name;
                break;
            }
        }
        out += "Call like: ";
        out += example;
        out += "(input)\n";
    }
    return out;
}

std::string on_demand_tools_prompt_section(const std::vector<std::pair<std::string, std::string>>& lines) {
    if (lines.empty()) return {};
    std::string out =
        "## Additional Tools (available on demand)\n\nCall tool_search(query) to discover and activate these tools. "
        "Query modes:\n- select:name \xE2\x80\x94 activate a specific tool by exact name\n- keywords \xE2\x80\x94 "
        "search by "
        "capability (e.g., \"gmail\", \"workflow\")\n\nYou can also just call a deferred tool directly \xE2\x80\x94 it "
        "will activate automatically.\n\nAvailable:\n";
    for (const auto& [name, first_line] : lines) out += "- **" + name + "**: " + first_line + "\n";
    return out;
}

}  // namespace orvo::agent::prompt
