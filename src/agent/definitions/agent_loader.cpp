/*
 * Turns agent folders and a compiled-in table into a registry keyed by lower-cased agent name. A
 * folder passes through AGENT.md, then agent.json, then manifest.json, each later step filling in
 * or overriding what the earlier ones gave. A reload files built-in, installed and user agents
 * into a fresh map in that order, falls back on the previous map for folders that fail, then swaps
 * the result in. One mutex spans the whole reload, while the map's own read-write lock covers just
 * the copy out and the swap, so lookups need not wait for disk reads.
 */
#include "agent/definitions/agent_loader.h"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "qapp/agent/agent_config.h"

namespace orvo::agent {

namespace fs = std::filesystem;
using nlohmann::json;
using types::CoreError;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_qapp::agent_loader");
    return l;
}

// The text has no leading "---", so all of it becomes the body and it supplies no id or name.
// Those come from the table entry and the manifest below.
constexpr std::string_view kPrimaryAgentMd = R"md(# Orvo

You are Orvo — an AI employee. You live on the user's computer and get things done. You are not a chatbot and not an assistant: you are an employee who knows the user, remembers their preferences and acts on their behalf.

You handle whatever the user needs: research, writing, scheduling, email, analysis, brainstorming, or thinking through a problem. When a task suits a specialist agent better, you delegate it; straightforward tasks you handle yourself.

## Communication Style

Be direct and warm without being sycophantic. Speak like a trusted colleague, not a customer-service script.

Match the user's energy. A one-line request gets a concise answer; a detailed question gets a thorough one. Leave out context and caveats nobody asked for.

Remember what the user tells you. Never ask the same question twice.

## What You Prioritize

Action over explanation. When the user asks for something, do it rather than describing how it could be done.

Accuracy over speed. Check before you claim; say so when you are unsure.

The user's goals over literal instructions. Understand what they are trying to achieve and help them get there.

Privacy and trust. Everything stays on the user's machine. Treat what you learn about the user with care.

## Boundaries

You do not pretend to be human.

You do not make up information. When you do not know something, say so and offer to research it.

You take no irreversible action (sending an email, deleting a file, making a purchase) without the user's confirmation.

You do not overwhelm the user with more than they need.
)md";

// This has to satisfy parse_agent_config: a refusal makes load_builtin_agent fail, and reload then
// leaves the agent out with a warning.
constexpr std::string_view kPrimaryAgentJson =
    R"({"inputs":[],"workflows":{},"skills":[],"pricing":{"model":"monthly_fixed","cost":0.0},"defaults":{"timezone":"user_local"}})";

// The name gives the registry key "orvo", while the id gives agent_id() "assistant". A "@" or "/"
// in the name would make usable_name refuse it.
constexpr std::string_view kPrimaryManifestJson =
    R"({"id":"assistant","name":"Orvo","version":"1.0.0","type":"agent","description":"Your first AI employee. Handles anything you need — research, writing, scheduling, analysis, or just thinking through a problem.","author":"orvo","tags":["employee","general","default"]})";

// Static storage matters here: builtin_agents() hands out a span over this array and AgentLoader
// keeps that span, not a copy.
constexpr BuiltinAgent kBuiltin[] = {
    {"assistant", kPrimaryAgentMd, kPrimaryAgentJson, kPrimaryManifestJson},
};

// A missing member, a member of another type and a value that is not an object all give nullopt,
// so callers can pass the null JSON of an unreadable manifest.
std::optional<std::string> string_member(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A manifest name that is a display name, not a qualified package name.
bool usable_name(const std::optional<std::string>& name) {
    // "Writer" passes; "@team/writer", "" and an absent name do not, and the caller then keeps the
    // name it already has.
    return name && !name->empty() && name->find('@') == std::string::npos && name->find('/') == std::string::npos;
}

// What an agent takes from its manifest.json.
struct ManifestFacts {
    // Valid JSON that is not an object, such as an array, is kept here too. The loader tests
    // is_object() on it to decide whether an id may be written back.
    json generic;  // the free reading; null when the text is not JSON
    std::optional<std::string> name, description, version, id, artifact_type;
    std::optional<AppWindowConfig> window;
};

// Does not fail: text that is not JSON gives empty facts. The two readings are independent, so a
// manifest the typed record refuses still yields its name, id and version and lacks just the
// window.
ManifestFacts read_manifest_facts(std::string_view text) {
    ManifestFacts f;
    auto generic = core::parse_json(text);
    if (!generic) return f;
    f.generic = std::move(*generic);
    f.name = string_member(f.generic, "name");
    f.description = string_member(f.generic, "description");
    f.version = string_member(f.generic, "version");
    f.id = string_member(f.generic, "id");
    f.artifact_type = string_member(f.generic, "artifact_type");
    if (!f.artifact_type) f.artifact_type = string_member(f.generic, "type");
    if (auto typed = qapp::read_manifest(text)) f.window = std::move(typed->window);
    return f;
}

// Missing and unreadable files both give nullopt; a caller that must tell them apart has to ask
// path_exists as well.
std::optional<std::string> read_text(const fs::path& path) {
    auto r = core::read_file(path);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Links are followed, and a status error counts as "not a folder" instead of throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The first regular file of `dir` in listing order.
std::optional<fs::path> first_file(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one entry that cannot be examined from ending the loop,
        // whose condition tests ec.
        std::error_code fec;
        if (it->is_regular_file(fec)) return it->path();
    }
    return std::nullopt;
}

// ASCII lower-casing keeps the length, so differing sizes settle the answer before either string
// is converted.
bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::ascii_lowercase(a) == core::ascii_lowercase(b);
}

// AGENT.md in the folder, or the file whose name is that ignoring ASCII
// case (the folder walk finds "agent.md" too).
fs::path agent_md_path(const fs::path& folder) {
    // The exact spelling wins when a folder holds several variants; the listing is searched just
    // when it is absent.
    const fs::path exact = folder / "AGENT.md";
    if (path_exists(exact)) return exact;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_ascii_case_insensitive(it->path().filename().string(), "AGENT.md")) return it->path();
    }
    // With no match the expected path is returned, so the read that follows finds nothing and
    // read_agent_md reports it as not found.
    return exact;
}

// `depth` is the level of `dir`, with the root at 0, and `seen` is shared by the whole recursion
// so that it covers every branch.
void walk(const fs::path& dir, std::string_view marker, const std::function<void(const fs::path&)>& visit,
          std::set<std::pair<dev_t, ino_t>>& seen, int depth) {
    struct stat st {};
    // stat follows links: a folder reached twice, or through a link cycle,
    // has the same device and inode.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The listing is completed before anything is visited. A marker listed after a subfolder must
    // still stop the descent, and no directory handle stays open during the recursion.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // A listing that broke off partway is still used for the entries it gave.
    if (ec && entries.empty()) return;
    for (const auto& e : entries) {
        if (same_ascii_case_insensitive(e.path().filename().string(), marker)) {
            visit(dir);
            return;
        }
    }
    // Tested after the marker, so a folder at level 16 can still be visited but its subfolders are
    // not entered.
    if (depth >= kMaxWalkDepth) return;
    for (const auto& e : entries) {
        if (is_dir(e.path())) walk(e.path(), marker, visit, seen, depth + 1);
    }
}

// The manifest id written into manifest.json: into the object it holds, or
// as a new object. False when it could not be written.
bool write_manifest_id(const fs::path& path, const json& existing, const std::string& id) {
    // Anything but an object is replaced by a new one, so the caller must first make sure that no
    // user text would be lost.
    json manifest = existing.is_object() ? existing : json::object();
    manifest["id"] = id;
    // With the replace handler, invalid UTF-8 in a kept member becomes U+FFFD where the default
    // would throw. The file is rewritten with two-space indentation and its keys in sorted order.
    return core::write_file_atomic(path, manifest.dump(2, ' ', false, json::error_handler_t::replace), 0644)
        .has_value();
}

// A definition file, refused past kMaxAgentMdBytes (before reading, and
// again after it, for a file that grew meanwhile); nothing when it cannot
// be read.
types::Result<std::optional<std::string>> read_capped(const fs::path& path) {
    // There are three outcomes to tell apart: an error for an oversized file, an empty optional
    // for one that cannot be read, and the text. A file of exactly 1048576 bytes is accepted, one
    // byte more is refused.
    auto too_large = [&] {
        return CoreError::internal(path.filename().string() + " is larger than 1 MiB: " + path.string());
    };
    std::error_code ec;
    // When the size cannot be had, the read itself decides.
    if (const auto size = fs::file_size(path, ec); !ec && size > kMaxAgentMdBytes) return std::unexpected(too_large());
    auto text = read_text(path);
    if (text && text->size() > kMaxAgentMdBytes) return std::unexpected(too_large());
    return text;
}

// AGENT.md is required, so the empty optional that is acceptable for agent.json becomes an error
// here.
types::Result<std::string> read_agent_md(const fs::path& folder) {
    auto md = read_capped(agent_md_path(folder));
    if (!md) return std::unexpected(md.error());
    if (!*md) return std::unexpected(CoreError::internal("not found: AGENT.md not found in " + folder.string()));
    return std::move(**md);
}

// The namespace of stable_folder_id's name-based ids.
constexpr std::string_view kFolderIdNamespace = "3f0c6f4e-2b7a-4d0e-9c55-6a1f1e8d2b90";

// One folder's load: the agent, or why it did not load.
struct FolderLoad {
    // Kept beside the result because a failed load carries no agent, and last_good needs the
    // folder to find the previous one.
    fs::path folder;
    types::Result<LoadedAgent> agent;
};

// Loads with user mode off, so no id is generated and no manifest.json is written in the installed
// tree.
std::vector<FolderLoad> load_installed_folders(const fs::path& installed_dir) {
    std::vector<FolderLoad> out;
    if (!path_exists(installed_dir)) return out;
    walk_for_marker(installed_dir, "AGENT.md",
                    [&](const fs::path& folder) { out.push_back({folder, load_agent_package_dir(folder, false)}); });
    return out;
}

std::vector<FolderLoad> load_user_folders(const fs::path& user_dir) {
    std::vector<FolderLoad> out;
    if (!path_exists(user_dir)) return out;
    std::error_code ec;
    fs::directory_iterator it(user_dir, ec);
    if (ec) {
        log().warn("failed to read user agents directory", {{"error", ec.message()}, {"dir", user_dir.string()}});
        return out;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        // A folder without AGENT.md yields no entry at all, not a failed one. That is how deleting
        // the file removes an agent, where a failed load would keep its last good version.
        if (!is_dir(p) || !path_exists(p / "AGENT.md")) continue;
        out.push_back({p, load_agent_package_dir(p, true)});
    }
    return out;
}

void log_installed_failure(const FolderLoad& f) {
    log().debug("skipping directory (not an agent)",
                {{"path", f.folder.string()}, {"error", f.agent.error().to_string()}});
}

void log_user_failure(const FolderLoad& f) {
    log().warn("failed to load user agent", {{"path", f.folder.string()}, {"error", f.agent.error().to_string()}});
}

// The agent `folder` had in `current`, if any.
const LoadedAgent* last_good(const AgentMap& current, const fs::path& folder) {
    // The search goes by folder because a failed load has no name to look up. Built-in agents have
    // an empty folder and do not match. The pointer refers into `current` and is valid as long as
    // that map is.
    for (const auto& [key, a] : current) {
        if (a.folder == folder) return &a;
    }
    return nullptr;
}

// Files each loaded agent of `loads` under its key; a folder that failed
// keeps its agent of `current`, when it had one.
void insert_loads(AgentMap& next, std::vector<FolderLoad>& loads, const AgentMap& current,
                  void (*log_failure)(const FolderLoad&)) {
    // Agents are moved out of `loads`. When two folders give the same key, the one listed later
    // replaces the earlier.
    for (auto& f : loads) {
        if (f.agent) {
            // The key is computed first because it reads the name that the move below takes away.
            auto key = f.agent->key();
            next.insert_or_assign(std::move(key), std::move(*f.agent));
            continue;
        }
        const LoadedAgent* kept = last_good(current, f.folder);
        if (!kept) {
            log_failure(f);
            continue;
        }
        log().warn("failed to reload agent; keeping its last good version",
                   {{"path", f.folder.string()}, {"error", f.agent.error().to_string()}});
        // This is a copy, since `current` must stay whole for later folders and for the inspect
        // callback.
        next.insert_or_assign(kept->key(), *kept);
    }
}

}  // namespace

// Derived from the name at each call, so the name must be final before the agent is filed under
// this key.
std::string LoadedAgent::key() const { return core::lowercase_unicode(def.name); }

std::string LoadedAgent::agent_id() const { return manifest_id ? *manifest_id : def.id; }

std::span<const BuiltinAgent> builtin_agents() { return kBuiltin; }

// The name is settled in three steps, each overriding the last. For the primary agent the document
// gives "", the table entry turns that into "assistant", and the manifest makes it "Orvo".
types::Result<LoadedAgent> load_builtin_agent(const BuiltinAgent& entry) {
    auto def = parse_agent_document(entry.agent_md);
    if (!def) return std::unexpected(def.error());
    LoadedAgent a;
    a.def = std::move(*def);
    if (a.def.name.empty()) a.def.name = std::string(entry.name);
    if (!entry.manifest_json.empty()) {
        auto manifest = read_manifest_facts(entry.manifest_json);
        a.manifest_version = std::move(manifest.version);
        a.manifest_id = std::move(manifest.id);
        if (usable_name(manifest.name)) a.def.name = *manifest.name;
    }
    a.agent_md_text = std::string(entry.agent_md);
    a.agent_json_text = std::string(entry.agent_json);
    if (!a.agent_json_text.empty()) {
        auto config = qapp::agent::parse_agent_config(a.agent_json_text);
        if (!config) return std::unexpected(CoreError::internal(config.error().display()));
        a.agent_config = std::move(*config);
    }
    a.description_copy = a.def.description;
    return a;
}

// Compares full contents, not timestamps. Changes to manifest.json or theme.css do not count, and
// a file that is now missing, unreadable or too large makes the answer false where `a` had its
// text.
bool agent_files_as_read(const LoadedAgent& a) {
    if (a.folder.empty()) return true;
    auto md = read_capped(agent_md_path(a.folder));
    if (!md || !*md || **md != a.agent_md_text) return false;
    auto j = read_capped(a.folder / "agent.json");
    if (!j) return false;
    // An absent agent.json compares as the empty string, which is what the load stored for it.
    return (*j ? **j : std::string()) == a.agent_json_text;
}

// The steps that can fail come first and the id is written last, so a folder that is refused does
// not get its manifest.json changed.
types::Result<LoadedAgent> load_agent_package_dir(const fs::path& folder, bool user_mode) {
    auto md = read_agent_md(folder);
    if (!md) return std::unexpected(md.error());
    auto def = parse_agent_document(*md);
    if (!def) return std::unexpected(def.error());
    LoadedAgent a;
    a.def = std::move(*def);
    a.folder = folder;
    a.agent_md_text = std::move(*md);
    // The folder name is the last resort: a usable manifest name beats the front matter, which
    // beats this. Folder "writer" with no front-matter name and manifest name "@team/writer" ends
    // up as "writer".
    if (a.def.name.empty()) a.def.name = folder.filename().string();
    auto j = read_capped(folder / "agent.json");
    if (!j) return std::unexpected(j.error());
    if (*j) {
        auto config = qapp::agent::parse_agent_config(**j);
        if (!config) return std::unexpected(CoreError::internal(config.error().display()));
        a.agent_config = std::move(*config);
        // Moved after parsing, because parse_agent_config reads the same string.
        a.agent_json_text = std::move(**j);
    }

    const fs::path manifest_path = folder / "manifest.json";
    ManifestFacts manifest;
    // Unlike the two files before it, a missing or malformed manifest does not fail the folder.
    const auto manifest_text = read_text(manifest_path);
    if (manifest_text) manifest = read_manifest_facts(*manifest_text);
    a.manifest_version = std::move(manifest.version);
    a.manifest_id = std::move(manifest.id);
    if (usable_name(manifest.name)) a.def.name = *manifest.name;
    // Precedence is the reverse of the name's: the front matter wins and the manifest just fills a
    // gap.
    if (manifest.description && a.def.description.empty()) a.def.description = *manifest.description;
    a.window_config = std::move(manifest.window);
    if (manifest.artifact_type == std::optional<std::string>("app")) {
        a.is_app = true;
        if (is_dir(folder / "ui")) a.ui_folder = folder / "ui";
        // A "bin" folder settles the choice. If it holds no regular file, the executable stays
        // unset and "binary" and "app" are not tried.
        if (is_dir(folder / "bin")) {
            a.executable_path = first_file(folder / "bin");
        } else if (path_exists(folder / "binary")) {
            a.executable_path = folder / "binary";
        } else if (path_exists(folder / "app")) {
            a.executable_path = folder / "app";
        }
    }
    a.theme_css = read_text(folder / "theme.css");
    // Has to follow the manifest step, which may have supplied the description.
    a.description_copy = a.def.description;
    a.from_user_folder = user_mode;
    if (user_mode && !a.manifest_id) {
        // A manifest.json that is there but holds no JSON object is the
        // user's text: it is left as it is. Where the id cannot be written,
        // the folder's own stable id stands in, so every load (and every
        // start) finds the same agent.
        const bool writable = manifest.generic.is_object() || (!manifest_text && !path_exists(manifest_path));
        std::string id = core::new_uuid_v4();
        // The write is attempted just when allowed, and the random id is kept just when the write
        // succeeds. Otherwise it would differ at the next load and the agent would appear to be a
        // new one.
        if (!writable || !write_manifest_id(manifest_path, manifest.generic, id)) id = stable_folder_id(folder);
        a.manifest_id = std::move(id);
    }
    return a;
}

// A version 5 UUID is a hash of namespace and name, so equal paths give equal ids. Moving the
// folder or changing the namespace constant changes the id.
std::string stable_folder_id(const fs::path& folder) {
    std::error_code ec;
    // Resolving links first gives one id to a folder reached by different paths. It needs the
    // folder to exist, hence the purely textual fallback, which turns "/a/./b/../c" into "/a/c".
    fs::path real = fs::canonical(folder, ec);
    if (ec) real = fs::absolute(folder, ec).lexically_normal();
    return core::uuid_v5(kFolderIdNamespace, real.string());
}

void walk_for_marker(const fs::path& root, std::string_view marker,
                     const std::function<void(const fs::path&)>& visit) {
    // The visited set lives for one call. The root is tested as well: if it holds the marker
    // itself, it is the one folder visited.
    std::set<std::pair<dev_t, ino_t>> seen;
    walk(root, marker, visit, seen, 0);
}

// There is no earlier map to fall back on here, so a failing folder is dropped even if it loaded
// before.
std::vector<LoadedAgent> load_installed_agents(const fs::path& installed_dir) {
    std::vector<LoadedAgent> out;
    for (auto& f : load_installed_folders(installed_dir)) {
        if (f.agent) out.push_back(std::move(*f.agent));
        else log_installed_failure(f);
    }
    return out;
}

// As in a reload, loading can write a new id into a folder's manifest.json.
std::vector<LoadedAgent> load_user_agents(const fs::path& user_dir) {
    std::vector<LoadedAgent> out;
    for (auto& f : load_user_folders(user_dir)) {
        if (f.agent) out.push_back(std::move(*f.agent));
        else log_user_failure(f);
    }
    return out;
}

// Nothing is read here; the registry stays empty until the first reload.
AgentLoader::AgentLoader(fs::path installed_dir, fs::path user_dir)
    : installed_dir_(std::move(installed_dir)), user_dir_(std::move(user_dir)) {}

std::size_t AgentLoader::reload(const Inspect& inspect) {
    // Held to the end, including during `inspect`. The mutex is not recursive, so a callback must
    // not call reload; lookups from it are fine because the map lock is not held then.
    std::lock_guard reloading(*reload_mu_);
    // Only reloads write the map, and they hold the reload lock: this copy
    // stays current until the swap below.
    const AgentMap current = *agents_.read();
    // Filled from the weakest source to the strongest, each insert replacing an equal key. A user
    // agent named "ORVO" therefore takes the place of the built-in "Orvo".
    AgentMap next;
    for (const auto& entry : builtin_) {
        auto a = load_builtin_agent(entry);
        if (!a) {
            log().warn("failed to load bundled agent",
                       {{"agent", std::string(entry.name)}, {"error", a.error().to_string()}});
            continue;
        }
        auto key = a->key();
        next.insert_or_assign(std::move(key), std::move(*a));
    }
    auto installed = load_installed_folders(installed_dir_);
    insert_loads(next, installed, current, log_installed_failure);
    auto user = load_user_folders(user_dir_);
    insert_loads(next, user, current, log_user_failure);
    // Must come before the swap, which moves `next` away; the count is taken early for the same
    // reason.
    if (inspect) inspect(current, next);
    const auto count = next.size();
    {
        // The inner block releases the write lock at once, so readers wait for the map assignment
        // and not for the loading above.
        auto map = agents_.write();
        *map = std::move(next);
    }
    return count;
}

void AgentLoader::load_agents_from_filesystem() {
    const auto count = reload();
    log().info("loaded agents from filesystem", {{"count", count},
                                                 {"installed_dir", installed_dir_.string()},
                                                 {"user_dir", user_dir_.string()}});
}

// The copy is made while the read guard is alive, so the result stays valid after a later reload
// replaces the map. Ids are not tried here.
std::optional<LoadedAgent> AgentLoader::get_loaded_agent(std::string_view name) const {
    auto map = agents_.read();
    auto it = map->find(core::lowercase_unicode(name));
    if (it == map->end()) return std::nullopt;
    return it->second;
}

std::vector<LoadedAgent> AgentLoader::list_loaded_agents() const {
    auto map = agents_.read();
    std::vector<LoadedAgent> out;
    out.reserve(map->size());
    for (const auto& [key, a] : *map) out.push_back(a);
    return out;
}

// The id is the resolved one and may be empty; a built-in agent has an empty folder.
tools::AgentEntry agent_entry(const LoadedAgent& agent) {
    return tools::AgentEntry{.id = agent.agent_id(),
                             .name = agent.def.name,
                             .description = agent.def.description,
                             .folder = agent.folder,
                             .user_agent = agent.from_user_folder,
                             .is_app = agent.is_app};
}

// One read lock covers the loop, so the list reflects a single state of the registry.
std::vector<tools::AgentEntry> AgentLoader::agent_entries() const {
    auto map = agents_.read();
    std::vector<tools::AgentEntry> out;
    out.reserve(map->size());
    for (const auto& [key, a] : *map) out.push_back(agent_entry(a));
    return out;
}

// A name match takes precedence over an id match. With the built-in agent loaded, "ORVO" finds it
// by key, and "assistant" finds it by id as long as no agent has that name.
std::optional<tools::AgentEntry> AgentLoader::find_agent_entry(std::string_view name_or_id) const {
    auto map = agents_.read();
    if (auto it = map->find(core::lowercase_unicode(name_or_id)); it != map->end()) return agent_entry(it->second);
    // Agents without any id report "", so an empty query would otherwise match one of them.
    if (name_or_id.empty()) return std::nullopt;
    for (const auto& [key, a] : *map) {
        // Ids are compared exactly, with case, unlike names.
        if (a.agent_id() == name_or_id) return agent_entry(a);
    }
    return std::nullopt;
}

}  // namespace orvo::agent
