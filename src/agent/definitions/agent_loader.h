#pragma once
// The agent loader: the process-wide registry of the agents defined on disk
// and in the program. It holds the built-in agents, the installed agent
// packages (orvo/agents of the data directory, found at any depth) and the
// user's own agents (the folders directly inside user/agents), keyed by the
// agent's name in full Unicode lower case. A later source replaces an
// earlier agent of the same key: user over installed over built-in.
//
//   auto loader = std::make_shared<AgentLoader>(data / "orvo" / "agents", data / "user" / "agents");
//   loader->set_builtin(builtin_agents());
//   loader->load_agents_from_filesystem();
//   for (const auto& a : loader->list_loaded_agents()) ...
//
// A reload builds a whole new map off the lock and swaps it in, so readers
// see the old registry or the new one, never a partial one. Readers get deep
// copies. Reloads (start-up, installs, the folder watcher) run one at a time
// under one lock, so none overwrites a newer one and no two assign a new
// agent two ids. An agent folder that loaded before and fails now (a broken
// edit, a half-written file) keeps its last good agent; it leaves the map
// only once its AGENT.md is gone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/definitions/agent_document.h"
#include "core/rwlock.h"
#include "qapp/agent/agent_records.h"
#include "qapp/apps/app_manifest.h"
#include "tools/agent_directory.h"
#include "types/error.h"

namespace orvo::agent {

// The "window" member of an app package's manifest, and its compact text
// {"width":..,"height":..,"resizable":..,"title":..|null} as the agents
// table keeps it.
using qapp::AppWindowConfig;
using qapp::window_config_text;

// One agent as the loader keeps it.
struct LoadedAgent {
    AgentDef def;                    // name and description resolved (below)
    std::filesystem::path folder;    // empty for a built-in agent
    std::string agent_md_text;       // AGENT.md as read
    std::string agent_json_text;     // agent.json as read; empty when none
    // The definition read from agent.json; none without one.
    std::optional<qapp::agent::AgentConfig> agent_config;
    std::string description_copy;    // the resolved description again
    std::optional<std::string> manifest_version;
    std::optional<std::string> manifest_id;  // the package id
    std::optional<std::string> theme_css;
    std::optional<std::filesystem::path> ui_folder;
    std::optional<std::filesystem::path> executable_path;
    std::optional<AppWindowConfig> window_config;
    bool from_user_folder = false;
    bool is_app = false;

    // The registry key: the name in full Unicode lower case.
    std::string key() const;
    // The agent's id: the manifest id, else the front-matter id (empty
    // when it has neither).
    std::string agent_id() const;

    bool operator==(const LoadedAgent&) const = default;
};

// An agent compiled into the program.
struct BuiltinAgent {
    std::string_view name;  // used when AGENT.md names none
    std::string_view agent_md;
    std::string_view agent_json;     // empty: none
    std::string_view manifest_json;  // empty: none
};

// The built-in table: the primary agent "Orvo" (package id "assistant").
std::span<const BuiltinAgent> builtin_agents();

// One built-in entry as a loaded agent; the AGENT.md reader's error when
// its front matter is refused. A manifest that is not a JSON object is
// ignored; its "name" replaces the document's unless it holds "@" or "/".
types::Result<LoadedAgent> load_builtin_agent(const BuiltinAgent& entry);

// The largest AGENT.md or agent.json read; a larger one fails its folder.
inline constexpr std::uintmax_t kMaxAgentMdBytes = 1u << 20;

// One agent folder. NotFound "AGENT.md not found in {folder}" without an
// AGENT.md; "AGENT.md is larger than 1 MiB: {path}" (or agent.json) for
// one over kMaxAgentMdBytes; the reader's error for a refused front matter;
// "manifest error: ..." for an agent.json that parse_agent_config refuses.
// manifest.json is
// read twice: as a free JSON value for "name", "description", "version",
// "id" and the artifact type ("artifact_type" when a string, else "type";
// exactly "app" makes an app), and as the Manifest record for the window
// settings, which a manifest the record refuses does not give. In user
// mode a manifest without an "id" gets a new random one, written back into
// manifest.json (other members kept) when the file is missing or holds a
// JSON object. Where the id cannot be kept there (any other text, which is
// left as it is, or a failed write) the id is instead the name-based UUID
// of the folder's canonical path (stable_folder_id), the same at every load.
types::Result<LoadedAgent> load_agent_package_dir(const std::filesystem::path& folder, bool user_mode);

// Whether the folder's AGENT.md and agent.json still hold what `a` read
// from them (a built-in agent, with no folder, always does). A reload that
// was read before a later write no longer does; the write arms a reload of
// its own.
bool agent_files_as_read(const LoadedAgent& a);

// The id of a user agent folder whose manifest cannot keep one.
std::string stable_folder_id(const std::filesystem::path& folder);

// The deepest level below the root that walk_for_marker enters.
inline constexpr int kMaxWalkDepth = 16;

// Calls `visit` for every folder below `root` that holds `marker` (compared
// ignoring ASCII case); a folder that holds it is not searched further.
// Folder links are followed, each real folder (device and inode) at most
// once, and no deeper than kMaxWalkDepth levels below the root.
void walk_for_marker(const std::filesystem::path& root, std::string_view marker,
                     const std::function<void(const std::filesystem::path&)>& visit);

// The installed agents at any depth (normal mode); folders that fail are
// logged at debug and skipped.
std::vector<LoadedAgent> load_installed_agents(const std::filesystem::path& installed_dir);
// The user agents: the folders directly inside `user_dir` that hold an
// AGENT.md (user mode); failures are logged at warn and skipped.
std::vector<LoadedAgent> load_user_agents(const std::filesystem::path& user_dir);

// The agent map: agent key to agent.
using AgentMap = std::unordered_map<std::string, LoadedAgent>;

// The tools' view of an agent.
tools::AgentEntry agent_entry(const LoadedAgent& agent);

class AgentLoader final : public tools::AgentDirectory {
public:
    AgentLoader(std::filesystem::path installed_dir, std::filesystem::path user_dir);

    void set_builtin(std::span<const BuiltinAgent> builtin) { builtin_ = builtin; }

    // Rebuilds the registry from the built-in table and both folders; never
    // fails. `inspect`, when given, sees the map being replaced and the new
    // one inside the reload lock, just before the swap. Gives the number of
    // agents in the new map.
    using Inspect = std::function<void(const AgentMap& before, const AgentMap& after)>;
    std::size_t reload(const Inspect& inspect = {});
    // reload(), logged ("loaded agents from filesystem").
    void load_agents_from_filesystem();
    // A copy of the agent filed under the lower-cased name.
    std::optional<LoadedAgent> get_loaded_agent(std::string_view name) const;
    // Copies of every agent, in no particular order.
    std::vector<LoadedAgent> list_loaded_agents() const;

    // The view the tool registry holds.
    std::vector<tools::AgentEntry> agent_entries() const override;
    std::optional<tools::AgentEntry> find_agent_entry(std::string_view name_or_id) const override;

    const std::filesystem::path& installed_dir() const { return installed_dir_; }
    const std::filesystem::path& user_dir() const { return user_dir_; }

private:
    std::filesystem::path installed_dir_;
    std::filesystem::path user_dir_;
    std::span<const BuiltinAgent> builtin_;
    std::unique_ptr<std::mutex> reload_mu_ = std::make_unique<std::mutex>();
    core::RwLock<AgentMap> agents_;
};

}  // namespace orvo::agent
