/*
 * Implements the `skill` tool: execute reads the `action` field, checks the arguments that action
 * needs and hands over to a helper that answers with text. Lookups go through the shared
 * SkillLoader with the call's lookup agent id, changes to skill files go to SkillFileActions, and
 * secrets go to the database after encryption. Loading also records the skill's name in the call
 * context's set, under that set's mutex. The redaction functions at the end work without the tool
 * object and mask values in a copy of a call's input.
 */
#include "tools/skill_tool/skill_tool.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/plugin_queries.h"
#include "secrets/credential.h"
#include "tools/install/code_dispatch.h"
#include "tools/install/install_services_slot.h"
#include "tools/skill_tool/skill_call_rules.h"
#include "tools/skill_tool/skill_files.h"
#include "tools/os/keychain_resource.h"
#include "tools/skill_tool/skill_reviews.h"
#include "tools/skills/expand.h"
#include "tools/skills/loader.h"
#include "tools/skills/resources.h"
#include "tools/tool_context.h"

namespace orvo::tools {

namespace fs = std::filesystem;

namespace {

// These names only fill the schema's enum; execute compares against its own literals. A new action
// therefore needs an entry here with the array size raised, a branch in execute, a place in its
// unknown-action text and, when it changes nothing, one in is_read_only. A size larger than the
// list would put empty names in the enum.
constexpr std::array<std::string_view, 15> kActions = {"list",   "discover", "help",    "browse",  "read_resource",
                                                       "load",   "unload",   "create",  "update",  "delete",
                                                       "install", "configure", "secrets", "reviews", "rate"};

constexpr std::string_view kDescription =
    "Capabilities & knowledge — skill catalog, loading, and execution.\n"
    "USE THIS when: user asks for something unfamiliar, or you're unsure if a specialized skill exists for the task.\n"
    "\n"
    "NEVER USE this tool for channel messaging (slack/discord/teams/etc.). Channels are PLUGINS, not skills — route "
    "channel I/O through the `plugin` tool with the channel name as `resource`. `skill discover` will not find any "
    "channel by name; `skill help` will not return a channel's commands.\n"
    "\n"
    "Before replying to any request, scan your available skills:\n"
    "1. If a skill clearly applies → load it with skill(name: \"...\") to get detailed instructions, then follow them\n"
    "2. If multiple skills could apply → choose the most specific one\n"
    "3. If no skill applies → proceed with your built-in tools\n"
    "\n"
    "- skill(action: \"list\") — Browse all available skills and apps\n"
    "- skill(action: \"help\", name: \"calendar\") — Show full content of a skill\n"
    "- skill(name: \"calendar\", resource: \"events\", action: \"list\") — Execute a skill action directly\n"
    "- skill(action: \"browse\", name: \"xlsx-processor\") — List resource files in a skill's directory\n"
    "- skill(action: \"read_resource\", name: \"xlsx-processor\", path: \"scripts/recalc.py\") — Read a resource file\n"
    "- skill(action: \"load\", name: \"coding-assistant\") — Activate for current session\n"
    "- skill(action: \"install\", code: \"SKIL-XXXX-XXXX\") — Install from marketplace\n"
    "- skill(action: \"configure\", name: \"brave-search\", key: \"BRAVE_API_KEY\", value: \"...\") — Set a secret\n"
    "- skill(action: \"discover\", query: \"email management\") — Search for skills matching a description\n"
    "- skill(action: \"reviews\", name: \"...\") — read reviews for a skill\n"
    "- skill(action: \"rate\", name: \"...\", rating: 5, review: \"It saved me a ton of time\") — Leave a 1–5 ★ review "
    "on a marketplace skill\n"
    "\n"
    "If you're about to do something and aren't sure if a skill exists for it, call skill(action: \"discover\", "
    "query: \"what you're trying to do\") to check.\n"
    "If a skill returns an auth error, guide the user to Settings → Apps to reconnect.\n"
    "\n"
    "GUARDRAILS: Only invoke skills that appear in the list or discover results. Do not guess skill names.";

// Folds three cases into none: the key is absent, its value is not a string, or the string is
// empty. The branches in execute can then test one optional, and a call with an empty name gets
// the same reply as one without a name. Blanks are not trimmed, so a single blank counts as given.
std::optional<std::string> text_arg(const nlohmann::json& in, const char* key) {
    auto it = in.find(key);
    if (it == in.end() || !it->is_string()) return std::nullopt;
    auto s = it->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
}

// `param` may list several names, as in "name and path"; the reply then does not tell which of
// them was lacking, and the example shows a whole call to copy.
ToolResult missing(const char* param, std::string_view action, const char* example) {
    return tool_result_error(std::string("Missing required parameter '") + param + "' for " + std::string(action) +
                             " action.\nExample: " + example);
}

std::string list_line(const SkillSummary& s) {
    std::string desc = s.description;
    // The limit is 120 bytes, not characters, and the cut goes through the UTF-8 helper because a
    // plain substr could split a multi-byte character. The dots come on top, so a shortened text
    // can reach 123 bytes, while one of exactly 120 stays whole.
    if (desc.size() > 120) desc = std::string(core::truncate_utf8_bytes(desc, 120)) + "...";
    return "- **" + s.name + "** — " + desc;
}

// Scores a skill against lowercase query words; none when it may not be shown or nothing matches.
// A word earns 3 for the name, 2 for the triggers (once, however many contain it) and 1 for the
// description, and each word that hits at all adds 2 more, which favours skills that cover more of
// the query. For "email" and "triage", a skill named email-triage without triggers whose
// description mentions only "email" gets 3 + 1 + 3 = 7, plus 2 × 2, so 11. Matching is by
// substring: "mail" also hits "email".
std::optional<std::size_t> score_skill(const Skill& s, const std::vector<std::string>& words,
                                       const std::optional<std::string>& agent) {
    if (!s.enabled) return std::nullopt;
    // A skill with an owner is left out for other agents and also for calls that carry no agent
    // id; a skill without an owner passes this test for everyone.
    if (s.owner_agent_id && (!agent || *agent != *s.owner_agent_id)) return std::nullopt;
    std::string name = core::lowercase_unicode(s.name);
    // query_words turns hyphens into blanks too, so a name and the words it is compared with have
    // the same form.
    std::replace(name.begin(), name.end(), '-', ' ');
    const std::string desc = core::lowercase_unicode(s.description);
    std::vector<std::string> triggers;
    for (const auto& t : s.triggers) triggers.push_back(core::lowercase_unicode(t));
    std::size_t points = 0, matched = 0;
    for (const auto& w : words) {
        bool hit = false;
        if (name.find(w) != std::string::npos) points += 3, hit = true;
        for (const auto& t : triggers) {
            if (t.find(w) != std::string::npos) {
                points += 2;
                hit = true;
                break;
            }
        }
        if (desc.find(w) != std::string::npos) points += 1, hit = true;
        if (hit) ++matched;
    }
    if (points == 0) return std::nullopt;
    return points + 2 * matched;
}

// Splits the query into lowercase words and drops the common ones in `stop`. "Help me sort my
// e-mail" splits into help, me, sort, my, e, mail and ends as sort, e, mail. A query of common
// words only, such as "can you help me", is kept whole, since an empty list would match no skill.
// A query of blanks alone does give an empty list, and do_discover then reports that nothing was
// found.
std::vector<std::string> query_words(const std::string& query) {
    static const std::set<std::string> stop = {"a",    "an",   "and",  "the",  "to",     "of",   "for",  "in",
                                               "on",   "my",   "me",   "i",    "you",    "your", "it",   "this",
                                               "that", "with", "or",   "is",   "are",    "can",  "please", "help",
                                               "want", "need", "let",  "lets", "let's", "do",   "get",  "show"};
    std::string low = core::lowercase_unicode(query);
    std::replace(low.begin(), low.end(), '-', ' ');
    std::vector<std::string> all;
    std::string cur;
    for (char c : low) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // A moved-from string holds an unspecified value, so clear() is what makes cur empty
            // for the next word. The test before it keeps runs of blanks from adding empty words.
            if (!cur.empty()) all.push_back(std::move(cur)), cur.clear();
        } else {
            cur += c;
        }
    }
    // The last word has no blank behind it, so the loop has not stored it yet.
    if (!cur.empty()) all.push_back(cur);
    std::vector<std::string> kept;
    for (const auto& w : all)
        if (!stop.contains(w)) kept.push_back(w);
    return kept.empty() ? all : kept;
}

// The tool object. Its methods are const; what a call changes lies in the context, the database,
// the disk or behind the shared pointers. loader_ is not null, since make_skill_tool builds no
// tool without one, but store_, events_ and installs_ may be empty, so a new branch has to test
// them before using them.
class SkillTool final : public Tool {
public:
    // Members are initialised in the order of their declaration, not of this list. loader, store
    // and events are first used for loader_, store_, rules_ and events_ and only then moved into
    // files_, so files_ has to stay declared behind those four; otherwise they would be built from
    // moved-from arguments.
    SkillTool(std::shared_ptr<SkillLoader> loader, std::shared_ptr<db::Store> store, SkillEventSink events,
              std::optional<std::string> cloud_api_url, std::shared_ptr<const InstallServicesSlot> installs)
        : loader_(loader), store_(store), rules_(loader), events_(events),
          files_(std::move(loader), std::move(store), std::move(events)), cloud_api_url_(std::move(cloud_api_url)),
          installs_(std::move(installs)) {}

    std::string_view name() const override { return "skill"; }
    std::string description() const override { return std::string(kDescription); }
    const CallRules& call_rules() const override { return rules_; }

    nlohmann::json input_schema() const override {
        auto prop = [](const char* d, const char* type = "string") {
            return nlohmann::json{{"description", d}, {"type", type}};
        };
        nlohmann::json props = nlohmann::json::object();
        props["action"] = prop("Action to perform");
        props["action"]["enum"] = nlohmann::json::array();
        for (auto a : kActions) props["action"]["enum"].push_back(a);
        props["code"] = prop("Marketplace code for install (e.g. SKIL-XXXX-XXXX)");
        props["content"] = prop("Skill YAML content (for create/update)");
        props["key"] = prop("Secret/API key name for configure action (e.g. BRAVE_API_KEY)");
        props["name"] = prop("Skill name (slug)");
        props["path"] = prop("Relative path for browse filter or resource read");
        props["query"] = prop("Search query for discover action (describe what you're trying to do)");
        props["rating"] = prop("Star rating 1–5 (for rate action)", "integer");
        props["rating"]["maximum"] = 5;
        props["rating"]["minimum"] = 1;
        props["review"] = prop(
            "Free-text review body (for rate action). Keep it honest and useful — what worked, what didn't.");
        props["value"] = prop("Secret value for configure action");
        // Only `action` is required, because the other fields needed depend on it; execute checks
        // those for each action. nlohmann::json turns the one-element braces into the array
        // ["action"].
        return {{"properties", props}, {"required", {"action"}}, {"type", "object"}};
    }

    // Answers from the action alone; input without a readable action, or with an unknown one,
    // counts as changing something. `load` is not in the set because it adds to the context's
    // loaded names and can enable a disabled skill.
    bool is_read_only(const nlohmann::json& input) const override {
        if (!input.is_object()) return false;
        auto a = input.find("action");
        if (a == input.end() || !a->is_string()) return false;
        static const std::set<std::string> ro = {"list",    "help",     "browse",       "reviews",
                                                 "secrets", "discover", "read_resource"};
        return ro.contains(a->get<std::string>());
    }

    // Checks the shape of the input, then tries the actions in turn; each branch returns, so the
    // end is reached only by an unknown action. Arguments are checked before the store, so a
    // faulty call hears about its arguments first even when no database is set up.
    ToolResult execute(const ToolContext& ctx, nlohmann::json input) const override {
        if (!input.is_object())
            return tool_result_error("Failed to parse input: invalid type: expected struct DomainInput. Do not retry — "
                                     "this is a schema error.");
        auto a = input.find("action");
        if (a == input.end())
            return tool_result_error(
                "Failed to parse input: missing field `action`. Do not retry — this is a schema error.");
        if (!a->is_string())
            return tool_result_error(
                "Failed to parse input: invalid type for `action`, expected a string. Do not retry — this is a schema "
                "error.");
        const std::string action = a->get<std::string>();
        // The branches that read or configure use this lookup id. Those that change skill files
        // pass ctx on whole instead, since the writing id can differ from the lookup one.
        const auto agent = skill_call_agents(ctx).lookup;
        const auto name = text_arg(input, "name");
        if (action == "list") return do_list(agent);
        if (action == "discover") {
            auto q = text_arg(input, "query");
            if (!q) return missing("query", action, "skill(action: \"discover\", query: \"email management\")");
            return do_discover(*q, agent);
        }
        if (action == "help") {
            if (!name) return missing("name", action, "skill(action: \"help\", name: \"calendar\")");
            return do_help(*name, agent);
        }
        if (action == "browse") {
            if (!name) return missing("name", action, "skill(action: \"browse\", name: \"xlsx-processor\")");
            return do_browse(*name, text_arg(input, "path"), agent);
        }
        if (action == "read_resource") {
            auto path = text_arg(input, "path");
            if (!name || !path)
                return missing("name and path", action,
                               "skill(action: \"read_resource\", name: \"xlsx-processor\", path: \"scripts/recalc.py\")");
            return do_read_resource(*name, *path, agent);
        }
        if (action == "load") {
            if (!name) return missing("name", action, "skill(action: \"load\", name: \"coding-assistant\")");
            return do_load(ctx, *name, agent);
        }
        if (action == "unload") {
            if (!name) return missing("name", action, "skill(action: \"unload\", name: \"coding-assistant\")");
            return files_.unload(ctx, *name);
        }
        if (action == "create" || action == "update") {
            const auto content = text_arg(input, "content");
            if (!name || !content)
                return missing("name and content", action,
                               action == "create"
                                   ? "skill(action: \"create\", name: \"my-skill\", content: \"---\\nname: my-skill\\n---\\nInstructions here\")"
                                   : "skill(action: \"update\", name: \"my-skill\", content: \"---\\nname: my-skill\\n---\\nUpdated instructions\")");
            return action == "create" ? files_.create(ctx, *name, *content) : files_.update(ctx, *name, *content);
        }
        if (action == "delete") {
            if (!name) return missing("name", action, "skill(action: \"delete\", name: \"my-skill\")");
            return files_.remove(ctx, *name);
        }
        if (action == "install") {
            auto code = input.find("code");
            if (code == input.end() || !code->is_string() || !code->get<std::string>().starts_with("SKIL-"))
                return tool_result_error("'code' is required and must start with SKIL- (e.g. SKIL-XXXX-XXXX)");
            if (!store_) return tool_result_error("install requires the running app (no installer configured).");
            return do_install(code->get<std::string>());
        }
        if (action == "configure") {
            auto key = text_arg(input, "key");
            auto value = text_arg(input, "value");
            if (!name || !key || !value)
                return missing("name, key, and value", action,
                               "skill(action: \"configure\", name: \"brave-search\", key: \"BRAVE_API_KEY\", value: "
                               "\"...\")");
            if (!store_)
                return tool_result_error(
                    "configure not available — store not configured. The user needs to restart Orvo so the database "
                    "initializes.");
            return do_configure(*name, *key, *value, agent);
        }
        if (action == "secrets") {
            if (!name) return missing("name", action, "skill(action: \"secrets\", name: \"brave-search\")");
            return do_secrets(*name, agent);
        }
        if (action == "reviews") {
            if (!name) return missing("name", action, "skill(action: \"reviews\", name: \"calendar\")");
            if (!store_)
                return tool_result_error(
                    "reviews not available — store not configured. The user needs to restart Orvo so the database "
                    "initializes.");
            return skill_reviews_action(*store_, cloud_api_url_, *name);
        }
        if (action == "rate") {
            const char* example = "skill(action: \"rate\", name: \"calendar\", rating: 5, review: \"Great skill\")";
            if (!name) return missing("name", action, example);
            auto r = input.find("rating");
            // The order of the tests matters: get<long long> throws on a value that is not a
            // number, so the type comes first. A rating of 4.0 is a floating-point value to
            // nlohmann::json and is refused just like 0 or 6. The schema states the same range, so
            // the two must change together.
            if (r == input.end() || !r->is_number_integer() || r->get<long long>() < 1 || r->get<long long>() > 5)
                return missing("rating", action,
                               "skill(action: \"rate\", name: \"calendar\", rating: 5, review: \"Great skill\") — "
                               "rating must be 1-5");
            if (!store_)
                return tool_result_error(
                    "rate not available — store not configured. The user needs to restart Orvo so the database "
                    "initializes.");
            auto review = input.find("review");
            const std::string text = review != input.end() && review->is_string() ? review->get<std::string>() : "";
            return skill_rate_action(*store_, cloud_api_url_, *name, r->get<std::int64_t>(), text);
        }
        return tool_result_error("Unknown action: " + action +
                                 ". Available: list, discover, help, browse, read_resource, load, unload, create, "
                                 "update, delete, install, configure, secrets, reviews, rate");
    }

private:
    // The code installed as the user's own; its events go to the clients.
    ToolResult do_install(const std::string& code) const {
        // While the slot holds services, the install goes through them and their event sink. Only
        // without them does the tool put together its own set from its store, API address and
        // loader; execute has already made sure that there is a store.
        if (auto running = installs_ ? installs_->get() : nullptr) {
            auto reply = install_code_reply(*running, running->events, code, CodeSource::tool);
            return reply.installed ? tool_result_ok(reply.text) : tool_result_error(reply.text);
        }
        InstallServices services{.store = store_,
                                 .api_base_url = cloud_api_url_.value_or(config::default_config().OrvoAI.ApiURL),
                                 .skills_root = loader_->installed_dir(),
                                 .skills = loader_};
        CodeEventSink sink;
        // The sink is set only when events_ can be called, so an empty one still tests as empty; a
        // lambda around an empty function would look callable and throw std::bad_function_call
        // when used. It captures a copy and so does not depend on this tool object staying alive.
        if (events_)
            sink = [events = events_](std::string_view type, const nlohmann::json& data) {
                events(std::string(type), data);
            };
        services.events = sink;
        auto reply = install_code_reply(services, sink, code, CodeSource::tool);
        return reply.installed ? tool_result_ok(reply.text) : tool_result_error(reply.text);
    }

    ToolResult do_list(const std::optional<std::string>& agent) const {
        auto all = loader_->list(agent);
        if (all.empty())
            return tool_result_ok(
                "No skills installed. Create one with skill(action: \"create\", name: \"my-skill\", content: \"...\")");
        std::size_t enabled = 0;
        std::vector<std::string> lines;
        for (const auto& s : all) {
            // Disabled skills count in the total but get no line, and lines stop at 30 while the
            // enabled count goes on. With 45 skills, 40 of them enabled, the heading reads "45
            // skills (40 enabled)", 30 lines follow and the closing note says 10 more.
            if (!s.enabled) continue;
            ++enabled;
            if (lines.size() < 30) lines.push_back(list_line(s));
        }
        std::string out = std::to_string(all.size()) + " skills (" + std::to_string(enabled) + " enabled):\n";
        for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
        if (enabled > lines.size())
            out += "\n\n... and " + std::to_string(enabled - lines.size()) +
                   " more. Use skill(action: \"discover\", query: \"...\") to search.";
        out += "\n\nTo use a skill: skill(action: \"load\", name: \"<name>\") to load its full instructions, then follow "
               "them inline. (help = a short metadata preview; load = the actual instructions.)";
        return tool_result_ok(out);
    }

    ToolResult do_discover(const std::string& query, const std::optional<std::string>& agent) const {
        const auto words = query_words(query);
        std::vector<std::pair<std::size_t, const Skill*>> scored;
        // scored keeps pointers into this snapshot, so the variable has to live until the reply
        // text is built.
        const auto skills = loader_->snapshot();
        for (const auto& [key, s] : *skills) {
            if (auto sc = score_skill(s, words, agent)) scored.emplace_back(*sc, &s);
        }
        // The sort is stable, so skills with equal points keep the snapshot's order. It has to
        // come before the cut to ten, or better matches could be dropped.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (scored.size() > 10) scored.resize(10);
        // Unlike the empty catalog in do_list, no match is an error result, and its text asks for
        // the gap to be reported to the user.
        if (scored.empty())
            return tool_result_error("No skills or plugins found for \"" + query +
                                     "\". This capability is not available. Report this to the user and suggest "
                                     "alternatives.");
        std::string lines;
        for (std::size_t i = 0; i < scored.size(); ++i)
            lines += (i ? "\n" : "") + ("- **" + scored[i].second->name + "** — " + scored[i].second->description);
        return tool_result_ok("Skills matching \"" + query + "\":\n" + lines +
                              "\n\nTo use a skill, call: skill(action: \"load\", name: \"<name>\") to load its full "
                              "instructions, then follow them inline.");
    }

    // Gives a known skill's metadata and resource folders and points to `load` for the
    // instructions. A name the loader does not find is looked for in the user root on disk
    // instead, and there the whole definition file is returned.
    ToolResult do_help(const std::string& name, const std::optional<std::string>& agent) const {
        auto s = loader_->get(name, agent);
        if (!s) {
            auto folder = user_skill_dir(*loader_, name);
            if (!folder) return tool_result_error(folder.error());
            const fs::path dir = *folder;
            // SKILL.md is tried first, so it wins when both files are there. This exists overload
            // does not throw; a path that cannot be checked counts as absent and the loop goes on.
            for (const char* file : {"SKILL.md", "SKILL.md.disabled"}) {
                std::error_code ec;
                if (!fs::exists(dir / file, ec)) continue;
                auto text = core::read_file(dir / file);
                if (!text)
                    return tool_result_error("Failed to read skill: " + text.error().message() +
                                             ". Do not retry — this is a filesystem error.");
                return tool_result_ok("# Skill: " + name + "\n\n" + *text);
            }
            return tool_result_error("Skill '" + name + "' not found");
        }
        std::string out = "# Skill: " + s->name + "\n\n**Description:** " + s->description + "\n**Version:** " +
                          s->version + "\n";
        auto join = [](const std::vector<std::string>& v) {
            std::string r;
            for (std::size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + v[i];
            return r;
        };
        if (!s->triggers.empty()) out += "**Triggers:** " + join(s->triggers) + "\n";
        if (!s->capabilities.empty()) out += "**Capabilities:** " + join(s->capabilities) + "\n";
        if (!s->plugins.empty())
            out += "\n**Execute via:** `plugin(resource: \"" + s->plugins.front().name +
                   "\", action: \"exec\", command: \"...\")`\nDo NOT use os/shell. The plugin tool handles auth and "
                   "binary resolution.\n";
        if (!s->content.empty())
            out += "\nTo load and follow this skill's full instructions, use skill(action: \"load\", name: \"...\").\n";
        auto files = list_skill_resources(*s);
        if (!files.empty()) {
            out += "\n\n---\n\n**Resources:** " + std::to_string(files.size()) + " files\n";
            // The set removes duplicates and sorts: scripts/a.py, scripts/b.py and docs/x.md give
            // "docs, scripts". Files directly in the skill folder have no slash and name no
            // directory, but they count in the number above.
            std::set<std::string> dirs;
            for (const auto& f : files)
                if (auto slash = f.find('/'); slash != std::string::npos) dirs.insert(f.substr(0, slash));
            if (!dirs.empty()) out += "**Directories:** " + join({dirs.begin(), dirs.end()}) + "\n";
            out += "\nUse skill(action: \"browse\", name: \"" + name + "\") to explore resources.";
        }
        return tool_result_ok(out);
    }

    ToolResult do_browse(const std::string& name, const std::optional<std::string>& path,
                         const std::optional<std::string>& agent) const {
        auto s = loader_->get(name, agent);
        if (!s) return tool_result_error("Skill '" + name + "' not found");
        auto files = list_skill_resources(*s);
        if (path) {
            // The closing slash makes the filter match whole folder names: "scripts" and
            // "scripts/" both keep scripts/recalc.py and drop scripts-old/a.py. A path that names
            // a single file therefore matches nothing.
            const std::string prefix = path->ends_with("/") ? *path : *path + "/";
            std::erase_if(files, [&](const std::string& f) { return !f.starts_with(prefix); });
        }
        if (files.empty()) {
            if (path) return tool_result_ok("No resources found in '" + name + "/" + *path + "'.");
            return tool_result_ok("Skill '" + name + "' has no resource files.");
        }
        std::sort(files.begin(), files.end());
        std::string out = "Resources in '" + name + "':\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            out += (i ? "\n" : "") + ("  " + files[i]);
            // With an error code file_size does not throw, so a file that vanished after it was
            // listed is still shown, just without its size.
            std::error_code ec;
            if (s->base_dir) {
                auto size = fs::file_size(*s->base_dir / files[i], ec);
                if (!ec) out += " (" + std::to_string(size) + " bytes)";
            }
        }
        return tool_result_ok(out);
    }

    ToolResult do_read_resource(const std::string& name, const std::string& path,
                                const std::optional<std::string>& agent) const {
        auto s = loader_->get(name, agent);
        if (!s) return tool_result_error("Skill '" + name + "' not found");
        auto bytes = read_skill_resource(*s, path);
        if (!bytes) return tool_result_error(bytes.error());
        // The reply is text, so bytes that are not valid UTF-8 are replaced by a note of their
        // size; that is still a success.
        if (core::is_valid_utf8(*bytes)) return tool_result_ok(std::move(*bytes));
        return tool_result_ok("binary file, " + std::to_string(bytes->size()) + " bytes");
    }

    ToolResult do_load(const ToolContext& ctx, const std::string& name, const std::optional<std::string>& agent) const {
        auto s = loader_->get(name, agent);
        // Missing and disabled skills take the same way out: enable tells them apart and gives the
        // whole reply. Nothing is added to the loaded names here in that case.
        if (!s || !s->enabled) return files_.enable(ctx, name);
        {
            // The inner braces release the mutex right after the insert, so it is not held during
            // the file reading and expansion below. The skill's own name is recorded, not the text
            // of the call.
            std::lock_guard lock(ctx.loaded_skills->mu);
            ctx.loaded_skills->names.insert(s->name);
        }
        // An agent that loads a learned skill gets the raw file with its front matter, because
        // `update` takes the whole new file and fields the agent never saw would be lost in a
        // rewrite. Variables stay unexpanded here. An agent id known only from the session key
        // does not count. When the file cannot be read or is not valid UTF-8, the call falls
        // through to the expanded instructions.
        if (ctx.agent_id && s->source == SkillSource::learned && s->source_path) {
            if (auto text = core::read_file(*s->source_path); text && core::is_valid_utf8(*text))
                return tool_result_ok("Loaded skill '" + s->name +
                                      "'. CURRENT FULL SKILL.md (rewrite the whole file, keeping frontmatter fields "
                                      "you don't mean to change):\n\n" +
                                      *text);
        }
        // execute lets `load` through without a store, so expand_skill_variables has to accept a
        // null one.
        const std::string expanded = expand_skill_variables(*s, loader_->plugins().get(), store_.get());
        return tool_result_ok("Loaded skill '" + s->name + "'. Follow these instructions:\n\n" + expanded);
    }

    ToolResult do_configure(const std::string& name, const std::string& key, const std::string& value,
                            const std::optional<std::string>& agent) const {
        auto s = loader_->get(name, agent);
        // The key is checked only when the skill is found and declares secrets. For an unknown
        // name or a skill without declarations, whatever key the call gives is stored.
        if (s) {
            auto decls = skill_secret_declarations(*s);
            if (!decls.empty() &&
                std::none_of(decls.begin(), decls.end(), [&](const auto& d) { return d.key == key; })) {
                std::string keys;
                for (const auto& d : decls) keys += (keys.empty() ? "" : ", ") + d.key;
                return tool_result_error("Unknown secret '" + key + "' for skill '" + name +
                                         "'. Declared secrets: " + keys);
            }
        }
        // Encryption comes before the database call and a failure stops here, so the plain value
        // does not reach the table. The success reply names the key, not the value.
        auto sealed = secrets::encrypt_secret(value);
        if (!sealed)
            return tool_result_error("encryption failed: " + sealed.error() +
                                     ". Do not retry — this is a configuration error.");
        if (auto r = db::set_skill_secret(*store_, name, key, *sealed); !r)
            return tool_result_error("failed to save secret: " + r.error().to_string() +
                                     ". Do not retry — this is a database error.");
        return tool_result_ok("Configured " + key + " for skill '" + name + "'. The value is stored encrypted.");
    }

    ToolResult do_secrets(const std::string& name, const std::optional<std::string>& agent) const {
        auto s = loader_->get(name, agent);
        if (!s) return tool_result_error("Skill '" + name + "' not found");
        auto decls = skill_secret_declarations(*s);
        if (decls.empty()) return tool_result_ok("Skill '" + name + "' does not declare any secrets.");
        if (!store_)
            return tool_result_error(
                "secrets not available — store not configured. The user needs to restart Orvo so the database "
                "initializes.");
        std::set<std::string> stored;
        if (auto rows = db::list_skill_secrets(*store_, name)) {
            for (const auto& [k, v] : *rows) stored.insert(k);
        } else {
            return tool_result_error("failed to read secrets: " + rows.error().to_string() +
                                     ". Do not retry — this is a database error.");
        }
        std::string lines;
        // The declarations lead, not the stored rows, so a stored key the skill does not declare
        // is not shown. A required BRAVE_API_KEY labelled "API key" that is not stored gives "-
        // API key (BRAVE_API_KEY) [MISSING (required)]".
        for (const auto& d : decls) {
            std::string label = d.label.empty() ? d.key : d.label + " (" + d.key + ")";
            std::string status = stored.contains(d.key) ? "configured"
                                 : d.required      ? "MISSING (required)"
                                                   : "not set (optional)";
            lines += (lines.empty() ? "" : "\n") + ("- " + label + " [" + status + "]");
            if (!d.hint.empty()) lines += "\n    " + d.hint;
        }
        return tool_result_ok("Secrets for skill '" + name + "':\n" + lines);
    }

    std::shared_ptr<SkillLoader> loader_;
    std::shared_ptr<db::Store> store_;
    SkillCallRules rules_;
    SkillEventSink events_;
    SkillFileActions files_;
    std::optional<std::string> cloud_api_url_;
    std::shared_ptr<const InstallServicesSlot> installs_;
};

}  // namespace

std::shared_ptr<Tool> make_skill_tool(std::shared_ptr<SkillLoader> loader, std::shared_ptr<db::Store> store,
                                      SkillEventSink events, std::optional<std::string> cloud_api_url,
                                      std::shared_ptr<const InstallServicesSlot> installs) {
    // The methods use loader_ without a test, so no tool is made without it and callers must
    // expect a null pointer. The other arguments may be empty; actions that cannot do without a
    // store refuse with an error result.
    if (!loader) return nullptr;
    return std::make_shared<SkillTool>(std::move(loader), std::move(store), std::move(events),
                                       std::move(cloud_api_url), std::move(installs));
}

// Masks the value of a `configure` call and returns other input unchanged. The action is compared
// exactly as in execute, so both agree on what a configure call is; a second spelling added there
// has to be added here too. The name and key stay readable, and a value that is not a string is
// masked as well.
nlohmann::json redact_skill_tool_input(const nlohmann::json& input) {
    if (!input.is_object()) return input;
    auto a = input.find("action");
    if (a == input.end() || !a->is_string() || a->get<std::string>() != "configure") return input;
    if (!input.contains("value")) return input;
    nlohmann::json copy = input;
    copy["value"] = "[redacted]";
    return copy;
}

// Picks the masking by tool name. Input of an `os` call for which masked_keychain_input gives
// nothing, and input of tools other than these two, comes back as it was, so a new tool that takes
// secrets needs its own branch here.
nlohmann::json redact_tool_call_input(std::string_view tool_name, const nlohmann::json& input) {
    if (tool_name == "os") {
        if (auto masked = os::masked_keychain_input(input)) return std::move(*masked);
        return input;
    }
    if (tool_name != "skill") return input;
    return redact_skill_tool_input(input);
}

}  // namespace orvo::tools
