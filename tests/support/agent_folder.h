#pragma once
// Writes an agent folder as the agent loader reads it: AGENT.md (optional
// front matter, then the body), and when asked agent.json, manifest.json
// and theme.css.
//
//   AgentFolder(home / "user" / "agents" / "x").front_matter("name: X").write();
#include <filesystem>
#include <optional>
#include <string>

namespace orvo::test {

class AgentFolder {
public:
    explicit AgentFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // YAML between the two "---" lines; none when never set.
    AgentFolder& front_matter(std::string yaml) { front_ = std::move(yaml); return *this; }
    AgentFolder& body(std::string text) { body_ = std::move(text); return *this; }
    AgentFolder& agent_json(std::string text) { agent_json_ = std::move(text); return *this; }
    AgentFolder& manifest(std::string text) { manifest_ = std::move(text); return *this; }
    AgentFolder& theme(std::string css) { theme_ = std::move(css); return *this; }

    // Creates the folder (with parents) and its files; the folder.
    std::filesystem::path write() const;

private:
    std::filesystem::path dir_;
    std::optional<std::string> front_;
    std::string body_ = "You help.";
    std::optional<std::string> agent_json_;
    std::optional<std::string> manifest_;
    std::optional<std::string> theme_;
};

}  // namespace orvo::test
