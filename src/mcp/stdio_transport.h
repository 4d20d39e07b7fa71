#pragma once
// A local MCP server: a child process speaking JSON-RPC 2.0 over its
// standard input and output, one compact JSON message per line.
//
// The child runs in a process group of its own with the allow-listed
// environment plus its configured variables (never our secrets); its
// standard error goes to the null device. A reader thread routes answers to
// the requests waiting for them by id, answers the server's "ping" with {}
// and every other server request with -32601, and drops notifications.
// When the server's output ends (exit, crash, bytes that are not UTF-8, a
// line over the limit) every waiting request fails at once and later ones
// fail without writing. shutdown() and the destructor kill the whole group.
//
//   auto t = StdioTransport::spawn(cfg);
//   auto tools = (*t)->initialize().and_then([&] { return (*t)->list_tools(); });
//   auto result = (*t)->call_tool("echo", {{"message", "hi"}});
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/json_value.h"
#include "core/oneshot.h"
#include "core/process.h"
#include "mcp/mcp_error.h"
#include "mcp/tool_def.h"

namespace orvo::mcp {

class StdioTransport {
public:
    struct Options {
        std::chrono::milliseconds request_timeout{30'000};
        std::size_t max_line_bytes = std::size_t{64} << 20;
    };

    // Starts the server and its reader. Fails with "spawn MCP stdio server
    // '{}': {}" when the program cannot be started.
    static std::expected<std::shared_ptr<StdioTransport>, McpError> spawn(const StdioServerConfig& config,
                                                                         Options options);
    static std::expected<std::shared_ptr<StdioTransport>, McpError> spawn(const StdioServerConfig& config) {
        return spawn(config, Options{});
    }

    ~StdioTransport();
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    // The answer's "result" (null when it has none). A time-out or a
    // cancellation sends notifications/cancelled for the request.
    std::expected<nlohmann::json, McpError> request(std::string_view method, const nlohmann::json& params,
                                                    const core::CancellationToken& cancel = core::CancellationToken::none());
    std::expected<void, McpError> notify(std::string_view method, const nlohmann::json& params);
    std::expected<nlohmann::json, McpError> call_tool(std::string_view name, const nlohmann::json& arguments,
                                                      const core::CancellationToken& cancel = core::CancellationToken::none());

    // "initialize", then "notifications/initialized".
    std::expected<void, McpError> initialize();
    // "tools/list", following "nextCursor" up to kMaxToolPages pages.
    std::expected<std::vector<McpToolDef>, McpError> list_tools();

    // Kills the process group; never fails.
    void shutdown();
    // The server's output has ended.
    bool closed() const { return closed_.load(); }
    int pid() const { return pid_; }

private:
    StdioTransport() = default;
    void reader_loop(core::OwnedFd out);
    void handle_line(std::string_view line);
    void close_pending();
    std::expected<void, McpError> write_line(std::string line);

    Options options_;
    int pid_ = -1;
    std::mutex child_mu_;
    std::optional<core::ChildProcess> child_;
    std::mutex stdin_mu_;
    core::OwnedFd stdin_;
    std::mutex pending_mu_;
    std::unordered_map<std::int64_t, core::OneshotSender<core::JsonValue>> pending_;
    std::atomic<std::int64_t> next_id_{1};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace orvo::mcp
