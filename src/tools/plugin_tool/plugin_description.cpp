/*
 * Builds the description text of the plugin tool from the plugins available under the current
 * state. With no plugins it is a fixed notice; otherwise a fixed introduction is followed by
 * plugin sections, a line naming the plugins that got none, and the list of typed operations. Two
 * size limits shape the middle part: one cuts the skill list inside a section, the other decides
 * whether a whole section still fits.
 */
#include "tools/plugin_tool/plugin_description.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "qapp/plugins/plugin_store.h"
#include "tools/plugin_tool/plugin_docs.h"
#include "tools/plugin_tool/plugin_exec.h"

namespace orvo::tools::plugin {
namespace {

constexpr std::string_view kNoPlugins =
    "Run installed plugin binaries. No plugins are installed yet — use plugin(action: \"list\") to confirm, and "
    "plugin(action: \"discover\", query: \"<keyword>\") to find plugins in the marketplace (install requires the "
    "user's approval via the plugin's PLUG-XXXX-XXXX code).";

// Ends with the heading that the plugin sections follow, and its length counts toward
// kDescriptionLimit.
constexpr std::string_view kHead =
    "Run installed plugin binaries. plugin(action: \"list\") shows what's installed; plugin(action: \"discover\", "
    "query: \"…\") searches the marketplace.\n\n"
    "ALWAYS use this tool for channel messaging — Slack, Discord, Teams, and any other channel-backed plugin. "
    "`plugin(resource: \"<channel-slug>\", command: \"upload|post|dm|reply ...\")` is the canonical pathway for "
    "sending files, messages, and DMs out through a channel. NEVER use `skill discover` or `skill help` to look up "
    "channel operations — channels are plugins, not skills, and the skill catalog does not contain them.\n\n"
    "Usage: plugin(resource: \"<plugin-slug>\", action: \"exec\", command: \"<subcommand and flags>\")\n"
    "       plugin(resource: \"<plugin-slug>\", action: \"events\") — list declared NDJSON watch events\n"
    "       plugin(resource: \"<plugin-slug>\", action: \"help\" [, command: \"<service>\"]) — read the plugin's "
    "command grammar / a service's usage\n"
    "`command` is passed straight to the plugin binary — the FIRST token is a service (e.g. calendar, gmail, drive), "
    "NOT the plugin name. Grammar: `<service> <resource> <method> [flags]` (e.g. `calendar events list`).\n"
    "For Google Calendar/Gmail/Drive use plugin(resource: \"gws\", ...); for the local Mac calendar use "
    "os(resource: \"calendar\").\n\n"
    "Installed plugins:\n\n";

// The slug is written into each example, so the commands can be used as they stand once ids, paths
// and texts are filled in.
std::string channel_block(const std::string& s, bool has_skills) {
    std::string b =
        "  Channel actions (use these instead of generating markdown links / image syntax):\n"
        "  - Share a file with someone in this channel: plugin(resource: \"" + s +
        "\", command: \"upload --channel <id> --path <abs-path> [--caption <text>] [--thread_ts <ts>]\")\n"
        "    Use this when the user says \"send/share/attach/grab/let me see/upload a file\" — pass the absolute "
        "local path; the bridge handles the upload to the platform.\n"
        "  - Post an unsolicited message: plugin(resource: \"" + s +
        "\", command: \"post --channel <id> --text <body> [--thread_ts <ts>]\")\n"
        "    Use for proactive posts (briefings, alerts, workflow output) when not directly replying to an inbound "
        "message.\n"
        "  - Direct message a specific user: plugin(resource: \"" + s + "\", command: \"dm --user <id> --text <body>\")\n"
        "  Note: replies to inbound channel messages are automatic — your normal text response goes through the "
        "bridge with no command needed. Do NOT include markdown image links (`![alt](url)`) for files — call "
        "`upload` instead.\n";
    // This heading introduces the skill lines the caller appends, so it is left out when there are
    // none.
    if (has_skills) b += "  Stateless commands (auth/init/doctor/sync etc.):\n";
    return b;
}

}  // namespace

std::string plugin_tool_description(const PluginToolState& state) {
    const auto view = plugin_view(state);
    const auto available = available_plugins(state, *view);
    if (available.empty()) return std::string(kNoPlugins);

    std::string out(kHead);
    auto pairs = available;
    // Plugins with more skills come first and so claim the space first; the stable sort leaves
    // ties in the order available_plugins gave.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto* a, const auto* b) { return a->skills.size() > b->skills.size(); });

    std::vector<std::string> also;
    for (const auto* plugin : pairs) {
        const auto& slug = plugin->slug;
        const auto& skills = plugin->skills;
        const bool channel = plugin->manifest->channel.has_value();
        // Nothing to show beyond the name. A channel without skills still gets a section for its
        // channel actions.
        if (!channel && skills.empty()) {
            also.push_back(slug);
            continue;
        }
        std::string section = "### " + slug + "\n";
        if (channel) section += channel_block(slug, !skills.empty());
        for (std::size_t i = 0; i < skills.size(); ++i) {
            const auto& [name, description] = skills[i];
            std::string line = "  - " + service_display_name(slug, name);
            if (!description.empty()) line += " — " + description;
            line += "\n";
            // Sizes are in bytes, and the test comes before the line is added. The count includes
            // the skill that did not fit: with 10 skills and a stop at i = 4, four are listed and
            // the line says 6 more.
            if (section.size() + line.size() > kSectionLimit) {
                section += "  - … and " + std::to_string(skills.size() - i) +
                           " more — use skill(action: \"discover\", query: \"" + slug + "\") for full list\n";
                break;
            }
            section += line;
        }
        section += "\n";
        // A section goes in whole or not at all. The loop goes on afterwards, so a later, shorter
        // section can still fit: with 500 bytes left, one of 800 is only named and a following one
        // of 300 is added.
        if (out.size() + section.size() > kDescriptionLimit) {
            also.push_back(slug);
            continue;
        }
        out += section;
    }
    // From here on text is added without a check against kDescriptionLimit, so the names and typed
    // operations are not cut; the limit governs the sections only.
    if (!also.empty()) {
        out += "Also installed: ";
        for (std::size_t i = 0; i < also.size(); ++i) out += (i ? ", " : "") + also[i];
        out += "\nUse skill(action: \"discover\", query: \"<plugin-name>\") to see available commands.\n";
    }
    out += "\nFor commands listed above, use the exact syntax shown. For other plugins, discover commands first via "
           "the skill tool.";

    std::vector<std::pair<std::string, std::string>> ports;
    for (const auto* plugin : available)
        for (const auto& [op, command] : plugin->manifest->interface_bindings) ports.emplace_back(op, plugin->slug);
    // Sorted by operation, then slug, so the list does not depend on the order of the plugins; an
    // operation bound by two plugins gives two neighbouring lines.
    std::sort(ports.begin(), ports.end());
    if (!ports.empty()) {
        out += "\n\nTyped ports (provider-agnostic): call plugin(operation: \"<op>\", input: {...}). The operation "
               "resolves to the bound provider below:\n";
        for (const auto& [op, slug] : ports) out += "  - " + op + "  (via " + slug + ")\n";
    }
    return out;
}

}  // namespace orvo::tools::plugin
