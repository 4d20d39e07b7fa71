#include "server/agents/agent_folder.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/utf8.h"
#include "db/agent_queries.h"

namespace orvo::server {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::agents");
    return l;
}

// Writes `text` to `folder`/`name`; a failure is logged and answered false.
bool write_agent_file(const fs::path& folder, std::string_view name, std::string_view text) {
    auto written = core::write_file_atomic(folder / name, text, 0644);
    if (!written)
        log().warn("could not write agent file",
                   {{"path", (folder / name).string()}, {"error", written.error().message()}});
    return written.has_value();
}

}  // namespace

bool is_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool write_agent_md(const fs::path& folder, std::string_view agent_md) {
    std::error_code ec;
    if (folder.empty() || fs::is_symlink(fs::symlink_status(folder, ec)) || !fs::is_directory(folder, ec)) {
        return false;
    }
    return core::write_file_atomic(folder / "AGENT.md", agent_md, 0644).has_value();
}

void write_manifest_identity(const fs::path& folder, std::string_view id, std::string_view name,
                             std::string_view description) {
    std::error_code ec;
    if (folder.empty() || fs::is_symlink(fs::symlink_status(folder, ec))) return;
    const fs::path path = folder / "manifest.json";
    auto text = core::read_file(path);
    if (!text) return;
    auto manifest = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!manifest.is_object() || manifest.value("id", nlohmann::ordered_json()) != nlohmann::ordered_json(id)) return;
    if (manifest.value("name", nlohmann::ordered_json()) == nlohmann::ordered_json(name) &&
        manifest.value("description", nlohmann::ordered_json()) == nlohmann::ordered_json(description)) {
        return;
    }
    manifest["name"] = name;
    manifest["description"] = description;
    write_agent_file(folder, "manifest.json", manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<fs::path> write_agent_folder(const db::Store& store, const fs::path& user_agents_dir,
                                           const AgentFolderFiles& files) {
    if (user_agents_dir.empty() || !is_folder_name(files.name)) return std::nullopt;
    const fs::path folder = user_agents_dir / fs::path(std::string(files.name));
    std::error_code ec;
    // A link in place of the folder would send the writes elsewhere.
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return std::nullopt;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
    // The manifest before AGENT.md: the folder watcher loads a folder once
    // it holds an AGENT.md, and stamps a folder without a manifest with one
    // holding only a fresh id, which would then stand in for this one.
    if (!fs::exists(fs::symlink_status(folder / "manifest.json", ec))) {
        nlohmann::ordered_json manifest;
        manifest["description"] = files.description;
        manifest["id"] = files.id;
        manifest["name"] = files.name;
        manifest["type"] = "agent";
        manifest["version"] = "1.0.0";
        if (!write_agent_file(folder, "manifest.json",
                              manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)))
            return std::nullopt;
    }
    // A folder whose files could not be written is not this agent's folder.
    if (!write_agent_file(folder, "agent.json", files.agent_json) ||
        !write_agent_file(folder, "AGENT.md", files.agent_md))
        return std::nullopt;
    // Best effort like the files: the folder is there whether or not the row says so.
    if (!db::set_agent_qapp_path(store, files.id, core::to_utf8_lossy(folder.string()))) return folder;
    return folder;
}

}  // namespace orvo::server
