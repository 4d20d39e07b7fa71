/*
 * Turns a chat request into a run of an installed command-line agent and returns the channel on
 * which its answer arrives. System text and history are flattened into one prompt, and the
 * arguments, environment and working folder are prepared before the child starts. One background
 * task then writes the prompt while another, running cli_stream_reader, takes over the child and
 * forwards its output as events. Failures up to the start are returned as the result's error;
 * later ones travel through the channel.
 */
#include "ai/providers/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/text.h"

namespace orvo::ai {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::cli");
    return l;
}

// What a child may inherit from us; everything else (keys, tokens, the
// server's own settings) stays behind.
constexpr std::string_view child_env_allowlist[] = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LC_*", "TERM", "TMPDIR",
};

struct ToolResultEntry {
    std::string tool_call_id;
    std::string content;
};

// Results as this provider reads them: every entry an object with text
// `tool_call_id` and `content`; anything else and the list is ignored.
std::optional<std::vector<ToolResultEntry>> read_entries(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<ToolResultEntry> out;
    for (const auto& e : v) {
        // One entry of the wrong shape discards the whole list, entries already read included, so
        // the transcript gets either the full set of results or none.
        if (!e.is_object()) return std::nullopt;
        auto id = e.find("tool_call_id");
        auto content = e.find("content");
        if (id == e.end() || !id->is_string() || content == e.end() || !content->is_string()) return std::nullopt;
        // The flag may be absent, but when present it must be a boolean; its value is not kept.
        if (auto err = e.find("_is_error"); err != e.end() && !err->is_boolean()) return std::nullopt;
        out.push_back({id->get<std::string>(), content->get<std::string>()});
    }
    return out;
}

// Closes a run of messages from one role. The empty check matters at the first role change, when
// nothing has been gathered yet. A role other than system or assistant is labelled as the user.
void push_block(std::vector<std::string>& blocks, const std::string& role, const std::string& block) {
    if (block.empty()) return;
    const char* label = role == "system" ? "[System]" : role == "assistant" ? "[Assistant]" : "[User]";
    blocks.push_back(std::string(label) + "\n" + block);
}

}  // namespace

std::string cli_mcp_config(std::uint16_t port, std::string_view api_key) {
    if (port == 0) port = default_server_port;
    nlohmann::json server = {{"type", "http"},
                             {"url", "http://localhost:" + std::to_string(port) + "/agent/mcp"}};
    // The doubled braces matter: nlohmann/json reads a list of string-led pairs as an object, but
    // a lone pair of strings as a two-element array.
    if (!api_key.empty()) server["headers"] = {{"Authorization", "Bearer " + std::string(api_key)}};
    return nlohmann::json{{"mcpServers", {{"orvo-agent", std::move(server)}}}}.dump();
}

// Merges neighbouring messages of one role into a single labelled block. For example, user "a",
// tool result "b" with id 7 and assistant "c" give a [User] block holding "a" and "[Tool Result:
// 7]" with "b", then an [Assistant] block holding "c".
std::string cli_transcript(const std::vector<Message>& messages) {
    std::vector<std::string> blocks;
    std::string role, block;
    for (const Message& m : messages) {
        // Tool messages count as the user's, so results and the user text next to them share a
        // block.
        const std::string r = m.role == "tool" ? "user" : m.role;
        std::string text(core::trim_unicode(m.content));
        if (m.tool_results) {
            if (auto entries = read_entries(*m.tool_results)) {
                for (const auto& e : *entries) {
                    if (e.content.empty()) continue;
                    if (!text.empty()) text += "\n";
                    text += "[Tool Result: " + e.tool_call_id + "]\n" + e.content;
                }
            }
        }
        // Skipped before the role is compared, so a message with nothing to say does not split the
        // block around it.
        if (text.empty()) continue;
        if (r == role) {
            // Within a block, text it already contains is not added again. This is a substring
            // test on the whole block, not a comparison with the previous message.
            if (block.find(text) == std::string::npos) block += "\n\n" + text;
        } else {
            push_block(blocks, role, block);
            role = r;
            block = std::move(text);
        }
    }
    // The loop pushes a block only when the role changes, so the last one is still pending here.
    push_block(blocks, role, block);
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) out += "\n\n";
        out += blocks[i];
    }
    return out;
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
    // mkdir creates one level only, so the parent must exist. EEXIST says nothing about what is
    // there, which is why the checks below run in either case.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
    // Must come before chmod, which follows symbolic links and would change the link's target.
    if (S_ISLNK(st.st_mode)) return std::unexpected(dir.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
    // Mode 0755 masked with 077 leaves 055, so it is narrowed to 0700; a folder already at 0700
    // leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected("cannot restrict " + dir.string() + ": " + std::strerror(errno));
    }
    return {};
}

CliProvider::CliProvider(std::string id, std::string command, std::vector<std::string> args, CliOutputMode mode,
                         std::filesystem::path data_dir, std::optional<std::string> mcp_config)
    : id_(std::move(id)),
      command_(std::move(command)),
      args_(std::move(args)),
      mode_(mode),
      data_dir_(std::move(data_dir)),
      mcp_config_(std::move(mcp_config)) {}

std::vector<std::string> CliProvider::command_line(const ChatRequest& req, const std::filesystem::path& mcp_config_path) const {
    std::vector<std::string> out;
    if (mcp_config_) {
        // The configuration file takes the place the text would have had.
        for (std::size_t i = 0; i < args_.size(); ++i) {
            out.push_back(args_[i]);
            // The path becomes the argument right behind its flag, so the preset must list the
            // flag without a value.
            if (args_[i] == "--mcp-config") out.push_back(mcp_config_path.string());
        }
    } else {
        out = args_;
    }
    // The model is chosen by provider id, the effort below by command name. An instance with
    // another id that runs "claude" therefore gets --effort but no --model.
    if (!req.model.empty() && (id_ == "claude-code" || id_ == "codex-cli")) {
        out.push_back("--model");
        out.push_back(req.model);
    }
    if (command_ == "claude") {
        out.push_back("--effort");
        out.push_back(req.enable_thinking ? "high" : "medium");
    }
    return out;
}

std::string CliProvider::prompt(const ChatRequest& req) const {
    std::string transcript = cli_transcript(req.messages);
    // This framing adds 11 characters to the system text: 9 for the label with its line feed and 2
    // for the blank line. stream() subtracts the same amount when it logs the prompt length, so
    // both must change together.
    if (!req.system.empty() && command_ == "claude") return "[System]\n" + req.system + "\n\n" + transcript;
    return transcript;
}

std::map<std::string, std::string> CliProvider::child_environment() const {
    auto env = core::allowlisted_environment(child_env_allowlist);
    // Set after the allow-list is applied, so both reach the child whatever our own environment
    // holds.
    env["CLAUDE_CODE_DISABLE_AUTO_MEMORY"] = "1";
    env["CLAUDE_CODE_DISABLE_CLAUDE_MDS"] = "1";
    return env;
}

StreamResult CliProvider::stream(const ChatRequest& req) {
    const std::string text = prompt(req);
    const std::size_t framing = !req.system.empty() && command_ == "claude" ? req.system.size() + 11 : 0;
    log().info("running CLI command", {{"command", command_},
                                       {"prompt_len", text.size() - framing},
                                       {"system_len", req.system.size()},
                                       {"thinking", req.enable_thinking}});

    // A private folder of ours, never a shared world-writable one.
    std::error_code ec;
    // The error code is not looked at here: if the data directory is still missing, mkdir in
    // ensure_private_dir fails and its message is returned.
    std::filesystem::create_directories(data_dir_, ec);
    const std::filesystem::path dir = workspace();
    if (auto ok = ensure_private_dir(dir); !ok) {
        return std::unexpected(ProviderError::request("failed to start " + command_ + ": " + ok.error()));
    }
    const std::filesystem::path config_path = dir / cli_mcp_config_file;
    if (mcp_config_) {
        // Written before the spawn, because the child is given this path on its command line.
        if (auto w = core::write_file_atomic(config_path, *mcp_config_, 0600); !w) {
            return std::unexpected(ProviderError::request("failed to start " + command_ +
                                                          ": cannot write the MCP configuration: " + w.error().message()));
        }
    }

    core::SpawnOptions opts;
    opts.program = command_;
    opts.args = command_line(req, config_path);
    opts.env = child_environment();
    opts.cwd = dir;
    auto child = core::spawn_process(opts);
    if (!child) {
        return std::unexpected(ProviderError::request("failed to start " + command_ + ": " + child.error().message()));
    }
    log().info("CLI process started", {{"command", command_}});

    // Standard input is taken out first, since the child object itself is moved to the reader
    // below.
    auto in = std::make_shared<core::OwnedFd>(child->take_stdin());
    // Written from a task of its own: a child that fills its output pipe before reading the whole
    // prompt would otherwise block us while nobody reads. Closing the pipe afterwards tells it the
    // prompt is complete.
    core::spawn([in, text]() mutable { (void)core::write_all_and_close(std::move(*in), text); }, "cli prompt writer");

    auto [tx, rx] = make_stream_channel();
    auto owned = std::make_shared<core::ChildProcess>(std::move(*child));
    core::spawn(
        [owned, command = command_, tx = std::move(tx), cancel = req.cancel, thinking = req.enable_thinking,
         mode = mode_]() mutable {
            cli_stream_reader(std::move(*owned), std::move(command), std::move(tx), std::move(cancel), thinking, mode);
        },
        "cli stream reader");
    return std::move(rx);
}

std::shared_ptr<CliProvider> new_claude_code_provider(std::uint16_t port, std::filesystem::path data_dir,
                                                     std::string_view mcp_api_key) {
    // The stream-json format goes with CliOutputMode::StreamJson below; change one and the other
    // must follow. The allowed-tools pattern contains the server name "orvo-agent" set in
    // cli_mcp_config, so a rename has to touch both.
    std::vector<std::string> args{"--print",
                                  "--verbose",
                                  "--output-format",
                                  "stream-json",
                                  "--include-partial-messages",
                                  "--dangerously-skip-permissions",
                                  "--tools",
                                  "",
                                  "--mcp-config",
                                  "--strict-mcp-config",
                                  "--allowedTools",
                                  "mcp__orvo-agent__*"};
    return std::make_shared<CliProvider>("claude-code", "claude", std::move(args), CliOutputMode::StreamJson,
                                         std::move(data_dir), cli_mcp_config(port, mcp_api_key));
}

std::shared_ptr<CliProvider> new_codex_cli_provider(std::filesystem::path data_dir) {
    // Without an MCP configuration command_line copies the arguments unchanged, then adds the
    // model if the request names one.
    return std::make_shared<CliProvider>("codex-cli", "codex", std::vector<std::string>{"--full-auto"},
                                         CliOutputMode::PlainText, std::move(data_dir));
}

std::shared_ptr<CliProvider> new_gemini_cli_provider(std::filesystem::path data_dir) {
    // Neither the id nor the command matches a case in command_line, so the child runs without
    // arguments and a requested model is not passed on.
    return std::make_shared<CliProvider>("gemini-cli", "gemini", std::vector<std::string>{}, CliOutputMode::PlainText,
                                         std::move(data_dir));
}

}  // namespace orvo::ai
