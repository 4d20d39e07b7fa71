/*
 * Builds two pieces of prompt text: a catalog of the shared skills, and a section on the plugins
 * an agent requires. The catalog is worked out from the skill map alone, while the plugin section
 * asks the plugin view and reads skill folders on disk. Both sort their names so the text doesn't
 * depend on map or folder order, and both return an empty string when there is nothing to show.
 */
#include "tools/skills/prompt_sections.h"

#include <algorithm>
#include <map>

#include "core/utf8.h"
#include "tools/skills/plugin_view.h"

namespace orvo::tools {
namespace {

// Counted in bytes and applied to the skill lines only; the heading, the "more" note, the pack
// hint and the closing advice come on top.
constexpr std::size_t kLineBudget = 8000;
// Packs named in the hint; the rest are counted in one closing note.
constexpr std::size_t kMaxPacksNamed = 20;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trim(std::string_view s) {
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Adds up to three triggers that say more than the name does, ignoring case. For "git-commit" with
// the triggers "commit", "Git-Commit message" and "save changes", the first lies within the name
// and the second contains it, which leaves "git-commit (save changes)".
std::string label_of(const Skill& s) {
    const std::string lname = lower_ascii(s.name);
    std::vector<std::string> kept;
    for (const auto& t : s.triggers) {
        std::string trimmed = trim(t);
        std::string low = lower_ascii(trimmed);
        if (low.empty() || low.find(lname) != std::string::npos || lname.find(low) != std::string::npos) continue;
        kept.push_back(trimmed);
        if (kept.size() == 3) break;
    }
    if (kept.empty()) return s.name;
    std::string out = s.name + " (";
    for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? ", " : "") + kept[i];
    return out + ")";
}

}  // namespace

std::string skills_catalog_prompt(const SkillMap& skills) {
    std::vector<const Skill*> selected;
    // Disabled skills and those owned by one agent are left out here, so they count in no total
    // below.
    for (const auto& [key, s] : skills)
        if (s.enabled && !s.owner_agent_id) selected.push_back(&s);
    if (selected.empty()) return "";
    std::vector<const Skill*> listed;
    std::map<std::string, std::size_t> packs;
    for (const Skill* s : selected) {
        // A skill that depends on no plugin gets its own line. One that does gets a line only if
        // another selected skill extends its name: "gh" is listed when "gh-issue" exists, while
        // "gh-issue" itself is just counted under its pack. The hyphen in the prefix keeps "ghost"
        // from counting as part of "gh".
        bool list = s->plugins.empty();
        if (!list) {
            const std::string prefix = s->name + "-";
            for (const Skill* o : selected) {
                if (o != s && o->name.size() > s->name.size() && o->name.starts_with(prefix)) {
                    list = true;
                    break;
                }
            }
        }
        // Only the first plugin is counted, so a skill with several adds to one pack.
        if (list) listed.push_back(s);
        else ++packs[s->plugins.front().name];
    }
    // Besides keeping the text steady, this order decides which skills are dropped when the budget
    // runs out.
    std::sort(listed.begin(), listed.end(), [](const Skill* a, const Skill* b) { return a->name < b->name; });
    std::string body;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Skill& s = *listed[i];
        std::string line = "- " + label_of(s);
        std::string desc = trim(s.description);
        if (desc.empty()) {
            line += "\n";
        } else if (char_count(desc) <= 250) {
            line += ": " + desc + "\n";
        } else {
            line += ": ";
            // A limit of 249 leaves room for the ellipsis within the 250 characters that a whole
            // description may have.
            line += core::truncate_utf8_chars(desc, 249);
            line += "…\n";
        }
        // Checked before the line is added, so no line is cut in the middle. The count includes
        // the line that didn't fit: stopping at i = 30 of 40 reports 10 more.
        if (body.size() + line.size() > kLineBudget) {
            body += "- …and " + std::to_string(listed.size() - i) +
                    " more — find them with skill(action: \"discover\", query: \"...\")\n";
            break;
        }
        body += line;
    }
    if (!packs.empty()) {
        body += "\nSkill packs with more per-command recipes — search with skill(action: \"discover\", query: "
                "\"<pack> <task>\"): ";
        std::size_t n = 0;
        // The map is ordered by name, so the packs named are the first 20 by name, not the
        // largest; with 23 packs the note ends in "and 3 more".
        for (const auto& [name, count] : packs) {
            if (n == kMaxPacksNamed) break;
            body += (n ? ", " : "") + name + " (" + std::to_string(count) + ")";
            ++n;
        }
        if (packs.size() > kMaxPacksNamed) body += ", and " + std::to_string(packs.size() - kMaxPacksNamed) + " more";
        body += ".\n";
    }
    // The total covers every selected skill, including those counted under packs or cut by the
    // budget, so it can exceed the number of lines.
    return "## Available Skills (" + std::to_string(selected.size()) + ")\n\n" + body +
           "\nWhen a skill matches the task, load it BEFORE acting: skill(action: \"load\", name: \"...\"), then "
           "follow its instructions.";
}

std::string skills_context_block(const SkillPluginView* plugins, const std::vector<std::string>& required) {
    if (!plugins || required.empty()) return "";
    std::vector<std::string> items;
    const auto user_dir = plugins->user_plugins_dir();
    const auto inst_dir = plugins->plugins_dir();
    for (const auto& full : required) {
        // The part after the last hyphen serves as a second name to try: "acme-tools-search" also
        // looks for "search". A name without a hyphen is its own short name.
        auto dash = full.rfind('-');
        const std::string short_name = dash == std::string::npos ? full : full.substr(dash + 1);
        std::optional<std::string> description;
        // The full name is tried in both folders before the short one, and the user's folder comes
        // before the installed one.
        for (const auto* name : {&full, &short_name}) {
            if (description) break;
            description = plugins->find_plugin_in_dir(user_dir, *name);
            if (!description) description = plugins->find_plugin_in_dir(inst_dir, *name);
        }
        std::optional<std::filesystem::path> exe;
        std::string label = short_name;
        for (const auto* name : {&full, &short_name}) {
            if (exe) break;
            exe = plugins->find_plugin_version_in_dir(user_dir, *name, "*");
            if (!exe) exe = plugins->find_plugin_version_in_dir(inst_dir, *name, "*");
            // The label follows the name that was found, since it is also the prefix taken off the
            // skill folders below.
            if (exe && name == &full) label = full;
        }
        // A description alone isn't enough; a plugin with no installed copy is left out.
        if (!exe) continue;
        std::vector<std::string> names;
        std::error_code ec;
        const auto skills_dir = *exe / "skills";
        if (std::filesystem::is_directory(skills_dir, ec)) {
            for (std::filesystem::directory_iterator it(skills_dir, ec), end; !ec && it != end; it.increment(ec)) {
                // A separate error code, because an error in `ec` ends the loop: a failed check on
                // one entry skips just that entry.
                std::error_code e2;
                if (!it->is_directory(e2) || !std::filesystem::exists(it->path() / "SKILL.md", e2)) continue;
                std::string n = it->path().filename().string();
                if (!core::is_valid_utf8(n)) continue;
                // With the label "gh", the folder "gh-issue" is shown as "issue".
                if (n.starts_with(label + "-")) n = n.substr(label.size() + 1);
                names.push_back(std::move(n));
            }
        }
        std::sort(names.begin(), names.end());
        std::string item = "- **" + label + "**";
        if (description && !description->empty()) item += " — " + *description;
        if (!names.empty()) {
            item += "\n  Skills: ";
            for (std::size_t i = 0; i < names.size(); ++i) item += (i ? ", " : "") + names[i];
        }
        items.push_back(std::move(item));
    }
    if (items.empty()) return "";
    std::string out =
        "## Agent Required Plugins\nThis agent depends on these plugins. Use plugin(action: \"skills\", resource: "
        "\"<slug>\", query: \"...\") to find the right skill for a task.\n\n";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "\n" : "") + items[i];
    return out + "\n";
}

}  // namespace orvo::tools
