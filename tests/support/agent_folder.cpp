#include "support/agent_folder.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>

namespace orvo::test {

namespace {

void put(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void put_files(const std::filesystem::path& dir, const std::string& agent_md, const std::optional<std::string>& agent_json,
               const std::optional<std::string>& manifest, const std::optional<std::string>& theme) {
    put(dir / "AGENT.md", agent_md);
    if (agent_json) put(dir / "agent.json", *agent_json);
    if (manifest) put(dir / "manifest.json", *manifest);
    if (theme) put(dir / "theme.css", *theme);
}

}  // namespace

// A new folder appears whole: a running program's watcher could otherwise
// load it between two files (an AGENT.md without its manifest gets an id of
// the program's making, written into the folder). It is made in the
// temporary folder and moved into place.
std::filesystem::path AgentFolder::write() const {
    namespace fs = std::filesystem;
    const std::string agent_md = front_ ? "---\n" + *front_ + "\n---\n" + body_ : body_;
    std::error_code ec;
    if (!fs::exists(dir_, ec)) {
        fs::create_directories(dir_.parent_path());
        std::string pattern = (fs::temp_directory_path() / "agent-folder-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            const fs::path staged = pattern;
            put_files(staged, agent_md, agent_json_, manifest_, theme_);
            fs::permissions(staged, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
            fs::rename(staged, dir_, ec);
            if (!ec) return dir_;
            fs::remove_all(staged, ec);
        }
    }
    fs::create_directories(dir_);
    put_files(dir_, agent_md, agent_json_, manifest_, theme_);
    return dir_;
}

}  // namespace orvo::test
