#include "server/marketplace/install_state.h"

#include <deque>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "db/artifact_queries.h"

namespace orvo::server {

namespace {

namespace fs = std::filesystem;

std::string name_text(const fs::path& p) {
    // Names that are not UTF-8 are compared as the bytes they are; no
    // marketplace slug can match one.
    return p.filename().string();
}

bool iequals_agent_md(const std::string& name) {
    static constexpr std::string_view want = "agent.md";
    if (name.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

bool is_qapp_file(const fs::directory_entry& e) {
    std::error_code ec;
    if (e.is_directory(ec)) return false;
    const std::string name = name_text(e.path());
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "qapp";
}

void list_names(const fs::path& folder, std::set<std::string, std::less<>>& into) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) into.insert(name_text(it->path()));
}

}  // namespace

bool folder_holds_agent(const fs::path& folder) {
    // Breadth first, every folder once (by its real path), so a link back
    // into the tree ends the walk.
    std::set<fs::path> seen;
    std::deque<fs::path> queue{folder};
    bool has_qapp = false;
    while (!queue.empty()) {
        fs::path dir = std::move(queue.front());
        queue.pop_front();
        std::error_code ec;
        auto real = fs::canonical(dir, ec);
        if (ec || !seen.insert(real).second) continue;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (iequals_agent_md(name_text(it->path()))) return true;
            if (is_qapp_file(*it)) has_qapp = true;
            std::error_code kind;
            if (it->is_directory(kind)) queue.push_back(it->path());
        }
    }
    return has_qapp;
}

LocalInstallState collect_local_install_state(const db::Store* store, std::optional<fs::path> data_dir) {
    LocalInstallState state;
    if (store)
        if (auto rows = db::list_available_artifact_updates(*store)) state.updates = std::move(*rows);
    if (!data_dir) {
        auto dir = config::resolve_data_dir();
        if (!dir) return state;
        data_dir = *dir;
    }
    for (const char* base : {"user", "orvo"}) {
        const fs::path root = *data_dir / base;
        std::error_code ec;
        fs::directory_iterator it(root / "agents", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = name_text(it->path());
            if (state.agents.contains(name)) continue;
            std::error_code kind;
            if (it->is_directory(kind) && folder_holds_agent(it->path())) state.agents.insert(std::move(name));
        }
        list_names(root / "skills", state.skills);
        list_names(root / "plugins", state.plugins);
    }
    return state;
}

void annotate_install_state(nlohmann::json& product, const LocalInstallState& state) {
    if (!product.is_object()) return;
    auto text = [&](const char* key, const char* fallback) -> std::string {
        auto it = product.find(key);
        return it != product.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    const std::string slug = text("slug", "");
    const std::string type = text("type", "skill");
    const std::string id = text("id", "");
    if (slug.empty()) return;
    const auto& set = type == "plugin" ? state.plugins : type == "agent" ? state.agents : state.skills;
    if (!set.contains(slug)) return;
    product["installed"] = true;
    const std::string& key = id.empty() ? slug : id;
    for (const auto& row : state.updates) {
        if (row.artifact_id != key && row.artifact_id != slug) continue;
        product["updateAvailable"] = true;
        product["remoteVersion"] = row.remote_version;
        product["updateId"] = row.artifact_id;
        break;
    }
}

}  // namespace orvo::server
