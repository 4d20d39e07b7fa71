#pragma once
// Command-line coding agents the user has installed and signed in to (the
// Claude Code tool, Codex, the Gemini command-line tool), driven as model
// providers: each request becomes one plain-text prompt written to a child
// process, whose output is read back as stream events.
//
// The child runs in a process group of its own, with an allow-listed
// environment (never the server's keys), in a private folder under the data
// directory. The Claude preset reaches our tools through the local MCP
// endpoint; its configuration is handed over in a file only the user can
// read, never on the command line.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "ai/providers/cli_stream.h"

namespace orvo::ai {

inline constexpr std::uint16_t default_server_port = 27895;

// Where the children work: a folder below the data directory.
inline constexpr std::string_view cli_workspace_folder = "cli-workspace";
// The MCP configuration file inside it.
inline constexpr std::string_view cli_mcp_config_file = "mcp-config.json";

class CliProvider final : public Provider {
public:
    CliProvider(std::string id, std::string command, std::vector<std::string> args, CliOutputMode mode,
                std::filesystem::path data_dir, std::optional<std::string> mcp_config = std::nullopt);

    std::string id() const override { return id_; }
    std::string name() const override { return id_; }
    bool handles_tools() const override { return true; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    StreamResult stream(const ChatRequest& request) override;

    const std::string& command() const { return command_; }
    const std::vector<std::string>& args() const { return args_; }
    CliOutputMode output_mode() const { return mode_; }
    const std::optional<std::string>& mcp_config() const { return mcp_config_; }
    std::filesystem::path workspace() const { return data_dir_ / cli_workspace_folder; }

    // The child's arguments for `request`; `mcp_config_path` is the file
    // given after "--mcp-config" (presets with an MCP configuration only).
    std::vector<std::string> command_line(const ChatRequest& request, const std::filesystem::path& mcp_config_path) const;
    // What is written to the child's standard input.
    std::string prompt(const ChatRequest& request) const;
    // The child's whole environment.
    std::map<std::string, std::string> child_environment() const;

private:
    std::string id_;
    std::string command_;
    std::vector<std::string> args_;
    CliOutputMode mode_;
    std::filesystem::path data_dir_;
    std::optional<std::string> mcp_config_;
};

// The Claude Code preset ("claude-code"); a port of 0 means 27895. Its MCP
// configuration carries the endpoint's key (see cli_mcp_config).
std::shared_ptr<CliProvider> new_claude_code_provider(std::uint16_t port, std::filesystem::path data_dir,
                                                     std::string_view mcp_api_key = {});
// The Codex preset ("codex-cli").
std::shared_ptr<CliProvider> new_codex_cli_provider(std::filesystem::path data_dir);
// The Gemini command-line preset ("gemini-cli").
std::shared_ptr<CliProvider> new_gemini_cli_provider(std::filesystem::path data_dir);

// The MCP configuration naming our own endpoint on `port`; with a key, the
// entry's "headers" carry "Authorization: Bearer <key>". It is written only
// to the agent's 0600 configuration file, never to a command line or a log.
std::string cli_mcp_config(std::uint16_t port, std::string_view api_key = {});

// The conversation as labelled "[User]", "[Assistant]" and "[System]" blocks.
std::string cli_transcript(const std::vector<Message>& messages);

// Creates `dir` (0700) when missing and checks it with lstat: a real
// folder (no symlink), owned by us, open to nobody else (wider bits are
// taken away). The error says what is wrong.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace orvo::ai
