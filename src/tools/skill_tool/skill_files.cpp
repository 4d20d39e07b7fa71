/*
 * Creates, updates, deletes, disables and re-enables skills kept as folders on disk, and tells
 * which calls would change a user skill. The actions take two agent ids from the context, one for
 * looking skills up and a stricter one for writing: without a writing id a create goes to the user
 * folder, with one to that agent's learned folder. Changes to learned skills are either made on
 * disk at once or handed to staging, as the context says. Creating, updating a loaded skill and
 * deleting a learned one reload the loader afterwards; the other paths leave it as it is.
 */
#include "tools/skill_tool/skill_files.h"

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "tools/skill_tool/skill_staging.h"
#include "tools/skills/loader.h"
#include "tools/tool_context.h"

namespace orvo::tools {

namespace fs = std::filesystem;

namespace {

// Which of these two names the file bears is the enabled state: unload and enable only rename
// between them.
constexpr const char* kDefinition = "SKILL.md";
constexpr const char* kDisabled = "SKILL.md.disabled";

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skill_tool");
    return l;
}

const char* source_display(SkillSource s) {
    switch (s) {
        case SkillSource::installed: return "Installed";
        case SkillSource::user: return "User";
        case SkillSource::learned: return "Learned";
    }
    return "User";
}

// True when `path` lies strictly below `root`, component by component.
bool strictly_below(const fs::path& root, const fs::path& path) {
    // Works on the text of the paths and follows no symlinks. With root "/s", "/s/a" gives "a" and
    // passes, while "/s" itself gives "." and "/x" gives "../x", both refused. An empty result
    // means the two cannot be related, such as an absolute root and a relative path.
    const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Looks at the entry itself and not at a link's target, so a dangling symlink counts as existing
// and is not overwritten by a create or an enable.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Skill files are replaced whole (a temporary file renamed over the old
// one), so the watcher and readers never see half a file.
std::expected<void, std::error_code> write_skill_file(const fs::path& path, std::string_view text) {
    return core::write_file_atomic(path, text, 0644);
}

// Without a record of loaded skills nothing counts as loaded, so learned skills can then be
// neither updated nor deleted. The set is read under its own mutex.
bool is_loaded(const ToolContext& ctx, const std::string& name) {
    if (!ctx.loaded_skills) return false;
    std::lock_guard lock(ctx.loaded_skills->mu);
    return ctx.loaded_skills->names.contains(name);
}

// Staged updates and deletes carry this value of the file as it is at staging time; a staged
// create has no earlier file to take it from.
std::string fingerprint_of(const Skill& s) { return s.source_path ? skill_content_hash(*s.source_path) : ""; }

ToolResult update_rejected(const std::string& error) {
    return tool_result_error("Update rejected: content would not parse as a valid skill (" + error +
                             "). Send the FULL SKILL.md including the --- frontmatter block.");
}

}  // namespace

std::optional<std::string> validate_skill_dir_name(std::string_view name) {
    // The ".." test matches the pair anywhere, so "a..b" is refused as well as "..", while "a.b"
    // passes. learned_skill_dir puts agent ids through the same check.
    const bool bad = name.empty() || name == "." || (name.size() > 1 && name.find("..") != std::string_view::npos) ||
                     name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
    if (!bad) return std::nullopt;
    return "Invalid skill name '" + std::string(name) + "': names cannot contain path separators, '.', or '..'";
}

std::expected<fs::path, std::string> user_skill_dir(const SkillLoader& loader, std::string_view name) {
    if (auto refused = validate_skill_dir_name(name)) return std::unexpected(*refused);
    fs::path dir = loader.user_dir() / std::string(name);
    // A second check, on the joined path: after normalization it must still lie below the user
    // root, whatever the name check let through.
    if (!strictly_below(loader.user_dir(), dir)) return std::unexpected("Invalid skill name '" + std::string(name) + "'");
    return dir;
}

std::expected<fs::path, std::string> learned_skill_dir(const SkillLoader& loader, std::string_view agent_id,
                                                        std::string_view name) {
    if (auto refused = validate_skill_dir_name(name)) return std::unexpected(*refused);
    auto root = loader.learned_dir();
    if (!root) return std::unexpected(std::string("learned skills are not enabled on this install"));
    // The agent id names a folder of the learned root: it must be one plain
    // folder name too.
    if (validate_skill_dir_name(agent_id)) return std::unexpected("Invalid agent id '" + std::string(agent_id) + "'");
    fs::path dir = *root / std::string(agent_id) / std::string(name);
    if (!strictly_below(*root, dir)) return std::unexpected("Invalid skill name '" + std::string(name) + "'");
    return dir;
}

// Turns each backslash followed by "n" into a real line break, then puts a front matter block
// first unless the text already opens with one. The order matters: a block sent on one line with
// escaped breaks gets its real lines before it is looked at or parsed.
std::string prepare_skill_content(std::string_view content, std::string_view name, std::string_view description) {
    std::string text;
    text.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The bounds test keeps a lone backslash at the very end as it is; other escapes, such as
        // a backslash and "t", are copied unchanged.
        if (content[i] == '\\' && i + 1 < content.size() && content[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += content[i];
        }
    }
    // Blank space before "---" is allowed and stays in the returned text. Text that is empty or
    // all blank gives npos and gets the block.
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos && std::string_view(text).substr(first).starts_with("---")) return text;
    return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\n" + text;
}

// The writing id comes from the context's agent id alone, while the lookup id falls back to the
// session key. A run with just the key "agent:a1:main" thus looks skills up as "a1" but has no
// writing id, so update and remove refuse it learned skills. A key that does not start with
// "agent:", or has nothing between it and the next colon, leaves both unset.
SkillCallAgents skill_call_agents(const ToolContext& ctx) {
    SkillCallAgents a;
    a.writing = ctx.agent_id;
    if (ctx.agent_id) {
        a.lookup = ctx.agent_id;
    } else if (ctx.session_key.starts_with("agent:")) {
        std::string rest = ctx.session_key.substr(6);
        if (auto colon = rest.find(':'); colon != std::string::npos) rest.resize(colon);
        if (!rest.empty()) a.lookup = std::move(rest);
    }
    return a;
}

// Judges a call from its raw input before it runs and changes nothing itself;
// SkillCallRules::approval relies on the answer. Fields that are missing or not strings read as
// empty, and a call without a name is never taken for a change. The answers have to stay in step
// with where the actions below really write.
bool skill_call_changes_user_skill(const SkillLoader& loader, const nlohmann::json& input,
                                   const SkillCallAgents& agents) {
    if (!input.is_object()) return false;
    auto text = [&](const char* key) -> std::string {
        auto it = input.find(key);
        return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string action = text("action");
    const std::string name = text("name");
    if (name.empty()) return false;
    // Mirrors create: without a writing agent the new skill lands in the user folder, with one in
    // that agent's learned folder.
    if (action == "create") return !agents.writing;
    if (action == "unload") return true;
    if (action == "update" || action == "delete") {
        auto s = loader.get(name, agents.lookup);
        // A name the loader does not know counts as a user skill, because update and remove then
        // fall back to the user folder. Installed skills do not count, as both actions refuse
        // them.
        return !s || (s->source != SkillSource::learned && s->source != SkillSource::installed);
    }
    if (action == "load") {
        auto s = loader.get(name, agents.lookup);
        // A load counts as a change only for a disabled skill. When the loader does not know the
        // name, the disabled file in the user folder decides.
        if (s) return !s->enabled;
        auto dir = user_skill_dir(loader, name);
        return dir && entry_exists(*dir / kDisabled);
    }
    return false;
}

SkillFileActions::SkillFileActions(std::shared_ptr<SkillLoader> loader, std::shared_ptr<db::Store> store,
                                   SkillEventSink events)
    : loader_(std::move(loader)), store_(std::move(store)), events_(std::move(events)) {}

std::expected<fs::path, std::string> SkillFileActions::user_folder_for(const std::string& name,
                                                                       const std::optional<std::string>& agent) const {
    // Resolved first even though the loaded folder may win below, so an invalid name is refused in
    // either case. It is also the answer when the loader has no user skill of that name or its
    // folder lies outside the user root.
    auto by_name = user_skill_dir(*loader_, name);
    if (!by_name) return by_name;
    // A user skill's folder may be named otherwise than the skill: act on
    // the folder the skill was loaded from.
    if (auto s = loader_->get(name, agent); s && s->source == SkillSource::user && s->base_dir &&
                                            strictly_below(loader_->user_dir(), *s->base_dir)) {
        return *s->base_dir;
    }
    return by_name;
}

ToolResult SkillFileActions::create(const ToolContext& ctx, const std::string& name, const std::string& content) const {
    const auto agents = skill_call_agents(ctx);
    // The name doubles as the description in an added front matter block, since a create is given
    // no description.
    const std::string text = prepare_skill_content(content, name, name);
    auto already = [&](const char* source) {
        return tool_result_error("Skill '" + name + "' already exists (" + source +
                                 "). Load it and use skill(action: \"update\") to extend it instead of creating a "
                                 "duplicate.");
    };
    fs::path dir;
    if (!agents.writing) {
        auto d = user_skill_dir(*loader_, name);
        if (!d) return tool_result_error(d.error());
        dir = std::move(*d);
        // A create never replaces an existing skill: that is update's work.
        if (auto s = loader_->get(name, agents.lookup)) return already(source_display(s->source));
        // Catches what the loader returned nothing for, such as a definition that does not parse,
        // or a disabled one; writing there would replace it or leave both files side by side.
        if (entry_exists(dir / kDefinition) || entry_exists(dir / kDisabled)) return already("User");
    } else {
        if (auto s = loader_->get(name, agents.lookup)) return already(source_display(s->source));
        auto d = learned_skill_dir(*loader_, *agents.writing, name);
        if (!d) return tool_result_error(d.error());
        dir = std::move(*d);
        // Returns before any folder or file is made, so a staged create leaves the learned folder
        // untouched here.
        if (ctx.stage_learned_writes) {
            return stage_learned_write(store_.get(), events_,
                                       {*agents.writing, "create", name, text, "Create learned skill '" + name + "'", ""});
        }
    }
    std::error_code ec;
    // A folder that already exists is no error, so one left behind without a definition file does
    // not block the create.
    fs::create_directories(dir, ec);
    if (ec) {
        return tool_result_error("Failed to create skill dir: " + ec.message() +
                                 ". Do not retry — this is a filesystem error.");
    }
    const fs::path file = dir / kDefinition;
    if (auto w = write_skill_file(file, text); !w) {
        return tool_result_error("Failed to write skill: " + w.error().message() +
                                 ". Do not retry — this is a filesystem error.");
    }
    // Comes after the write, so that the loader reads the finished file.
    loader_->reload();
    return tool_result_ok("Created skill '" + name + "' at " + file.string());
}

ToolResult SkillFileActions::update(const ToolContext& ctx, const std::string& name, const std::string& content) const {
    const auto agents = skill_call_agents(ctx);
    // The source found here picks the path: installed is refused, learned must pass the writer,
    // owner and loaded checks, and a skill with a source path is rewritten in place. Only what is
    // left falls through to the user folder.
    auto s = loader_->get(name, agents.lookup);
    auto failed = [](const std::error_code& ec) {
        return tool_result_error("Failed to update: " + ec.message() + ". Do not retry — this is a filesystem error.");
    };
    if (s && s->source == SkillSource::installed) {
        return tool_result_error("Cannot update marketplace skill '" + name +
                                 "'. It was installed from OrvoAI and is read-only.");
    }
    if (s && s->source == SkillSource::learned) {
        if (!agents.writing) {
            return tool_result_error("Cannot update learned skill '" + name +
                                     "'. It is managed by the self-improvement loop; review changes from the Inbox.");
        }
        // The check above has returned if there is no writing id, so the dereference is valid. A
        // learned skill without a recorded owner is refused as well.
        if (!s->owner_agent_id || *s->owner_agent_id != *agents.writing) {
            return tool_result_error("Cannot update learned skill '" + name + "': it belongs to a different employee.");
        }
        // An update replaces the whole file, so parts the model has not read would be lost. The
        // set is asked for the skill's own name, not the one in the call.
        if (!is_loaded(ctx, s->name)) {
            return tool_result_error("Read-before-write: load skill '" + name + "' first (skill(action: \"load\", name: \"" +
                                     name + "\")) and rewrite from its returned content, then retry the update.");
        }
        if (ctx.stage_learned_writes) {
            const std::string text = prepare_skill_content(content, s->name, s->description);
            // Parsed before staging, so text that cannot become a skill never reaches the owner.
            if (auto parsed = parse_skill_front_matter(text); !parsed) return update_rejected(parsed.error());
            return stage_learned_write(store_.get(), events_,
                                       {*agents.writing, "update", name, text, "Update learned skill '" + name + "'",
                                        fingerprint_of(*s)});
        }
    }
    // Learned skills that passed the checks without staging come here too, next to user skills.
    // Content without front matter gets a block with the loaded skill's name and description, so a
    // body-only update keeps both.
    if (s && s->source_path) {
        const std::string text = prepare_skill_content(content, s->name, s->description);
        // Has to come before the write: on a parse error the old file stays in place and the model
        // is told to send the full text.
        if (auto parsed = parse_skill_front_matter(text); !parsed) return update_rejected(parsed.error());
        if (auto w = write_skill_file(*s->source_path, text); !w) return failed(w.error());
        loader_->reload();
        return tool_result_ok("Updated skill '" + name + "'");
    }
    // Not loaded (for instance a file that does not parse): the user
    // folder's file is replaced with the content exactly as given.
    auto dir = user_skill_dir(*loader_, name);
    if (!dir) return tool_result_error(dir.error());
    const fs::path file = *dir / kDefinition;
    // An update makes no new skill: without an enabled definition file, for instance when only the
    // disabled one is there, the name is reported as not found.
    if (!entry_exists(file)) return tool_result_error("Skill '" + name + "' not found");
    if (auto w = write_skill_file(file, content); !w) return failed(w.error());
    return tool_result_ok("Updated skill '" + name + "'");
}

ToolResult SkillFileActions::remove(const ToolContext& ctx, const std::string& name) const {
    const auto agents = skill_call_agents(ctx);
    auto s = loader_->get(name, agents.lookup);
    if (s && s->source == SkillSource::installed) {
        return tool_result_error("Cannot delete marketplace skill '" + name +
                                 "'. It was installed from OrvoAI and is read-only.");
    }
    if (s && s->source == SkillSource::learned) {
        if (!agents.writing) {
            return tool_result_error("Cannot delete learned skill '" + name +
                                     "'. It is managed by the self-improvement loop; review changes from the Inbox.");
        }
        if (!s->owner_agent_id || *s->owner_agent_id != *agents.writing) {
            return tool_result_error("Cannot delete learned skill '" + name + "': it belongs to a different employee.");
        }
        // The same rule as for update, here so that the model has seen what it is about to remove.
        if (!is_loaded(ctx, s->name)) {
            return tool_result_error("Read-before-write: load skill '" + name +
                                     "' first to confirm what you are deleting, then retry.");
        }
        if (ctx.stage_learned_writes) {
            return stage_learned_write(store_.get(), events_,
                                       {*agents.writing, "delete", name, std::nullopt,
                                        "Delete learned skill '" + name + "'", fingerprint_of(*s)});
        }
        auto dir = learned_skill_dir(*loader_, *agents.writing, name);
        if (!dir) return tool_result_error(dir.error());
        fs::path target = *dir;
        // The folder the skill was loaded from, when it is this agent's.
        if (s->base_dir && strictly_below(dir->parent_path(), *s->base_dir)) target = *s->base_dir;
        std::error_code ec;
        // A folder that is already gone is skipped and the delete still reports success.
        if (fs::is_directory(target, ec)) {
            fs::remove_all(target, ec);
            if (ec) {
                return tool_result_error("Failed to delete learned skill: " + ec.message() +
                                         ". Do not retry — this is a filesystem error.");
            }
        }
        loader_->reload();
        return tool_result_ok("Deleted learned skill '" + name + "'");
    }
    // Reached by user skills and by names the loader does not know. The whole folder goes, with
    // any other files in it, and not just the definition.
    auto dir = user_folder_for(name, agents.lookup);
    if (!dir) return tool_result_error(dir.error());
    std::error_code ec;
    if (fs::is_directory(*dir, ec)) {
        fs::remove_all(*dir, ec);
        if (ec) log().warn("failed to remove skill directory", {{"skill", name}, {"error", ec.message()}});
    }
    return tool_result_ok("Deleted skill '" + name + "'");
}

ToolResult SkillFileActions::unload(const ToolContext& ctx, const std::string& name) const {
    auto dir = user_folder_for(name, skill_call_agents(ctx).lookup);
    if (!dir) return tool_result_error(dir.error());
    // Makes a repeated unload succeed without a change, and keeps the rename below from replacing
    // an existing disabled file, which POSIX rename does silently.
    if (entry_exists(*dir / kDisabled)) return tool_result_ok("Skill '" + name + "' is already disabled.");
    if (!entry_exists(*dir / kDefinition)) return tool_result_error("Skill '" + name + "' not found.");
    std::error_code ec;
    fs::rename(*dir / kDefinition, *dir / kDisabled, ec);
    if (ec) {
        return tool_result_error("Failed to disable skill: " + ec.message() +
                                 ". Do not retry — this is a filesystem error.");
    }
    return tool_result_ok("Skill '" + name + "' disabled.");
}

// The reverse of unload, on the same folder choice. The disabled file must be there and the
// enabled one must not, so calling it for a skill that is already enabled gives an error.
ToolResult SkillFileActions::enable(const ToolContext& ctx, const std::string& name) const {
    auto dir = user_folder_for(name, skill_call_agents(ctx).lookup);
    if (!dir) return tool_result_error(dir.error());
    if (!entry_exists(*dir / kDisabled)) {
        return tool_result_error("Skill '" + name +
                                 "' not found. Use skill(action: \"list\") to list available skills.");
    }
    // Never renamed over a definition file that is already there.
    if (entry_exists(*dir / kDefinition)) {
        return tool_result_error("Failed to enable skill: " + (*dir / kDefinition).string() +
                                 " already exists. Do not retry — this is a filesystem error.");
    }
    std::error_code ec;
    // Only the file's name changes; its text and the folder's other files stay as they are.
    fs::rename(*dir / kDisabled, *dir / kDefinition, ec);
    if (ec) {
        return tool_result_error("Failed to enable skill: " + ec.message() +
                                 ". Do not retry — this is a filesystem error.");
    }
    return tool_result_ok("Enabled skill '" + name + "'. It will be available on your next message.");
}

}  // namespace orvo::tools
