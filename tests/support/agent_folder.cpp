#include "support/agent_folder.h"

#include <fstream>

namespace orvo::test {

namespace {

void put(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

std::filesystem::path AgentFolder::write() const {
    std::filesystem::create_directories(dir_);
    put(dir_ / "AGENT.md", front_ ? "---\n" + *front_ + "\n---\n" + body_ : body_);
    if (agent_json_) put(dir_ / "agent.json", *agent_json_);
    if (manifest_) put(dir_ / "manifest.json", *manifest_);
    if (theme_) put(dir_ / "theme.css", *theme_);
    return dir_;
}

}  // namespace orvo::test
