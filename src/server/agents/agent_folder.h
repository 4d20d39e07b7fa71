#pragma once
// The folder of an agent made over HTTP: <user agents>/<name> with its
// AGENT.md, agent.json and (when missing) manifest.json, recorded in the
// agent's row. Best effort: nothing here fails towards the caller.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::server {

// True when `name` is exactly one plain path component: not empty, not "."
// or "..", without "/" or NUL.
bool is_folder_name(std::string_view name);

struct AgentFolderFiles {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view agent_md;
    std::string_view agent_json;
};

// Writes the files (each replaced whole through a temporary file) and sets
// the row's qapp_path; the folder's path, or none when the name is not one
// path component, the folder is a symbolic link or cannot be made.
std::optional<std::filesystem::path> write_agent_folder(const db::Store& store,
                                                        const std::filesystem::path& user_agents_dir,
                                                        const AgentFolderFiles& files);

// Sets "name" and "description" of the folder's manifest.json when the
// manifest is this agent's (its "id" is `id`); every other member stays.
// The loader names an agent by its manifest, so a rename must reach it.
void write_manifest_identity(const std::filesystem::path& folder, std::string_view id, std::string_view name,
                             std::string_view description);

// Replaces AGENT.md in an existing agent folder; false when it could not.
bool write_agent_md(const std::filesystem::path& folder, std::string_view agent_md);

}  // namespace orvo::server
