#pragma once
// A local MCP server: a child process speaking JSON-RPC 2.0 over its
// standard input and output, one compact JSON message per line.
//
// The child runs in a process group of its own with the allow-listed
// environment plus its configured variables (never our secrets). A reader
// thread routes answers to
// the requests waiting for them by id, answers the server's "ping" with {}
// and every other server request with -32601, hands the progress of a
// call to the listener it was given and drops other notifications; what
// the server writes to its standard error is read and dropped.
// When the server's output ends (exit, crash, bytes that are not UTF-8, a
// line over the limit) every waiting request fails at once and later ones
// fail without writing. shutdown() and the destructor kill the whole group.
// The reader also watches the process itself (a pidfd): a server that exits
// while something it started still holds its output counts as ended too.
// An end we did not ask for is told to the on_closed watcher, with why.
//
//   auto t = StdioTransport::spawn(cfg);
//   auto tools = (*t)->initialize().and_then([&] { return (*t)->list_tools(); });
//   auto result = (*t)->call_tool("echo", {{"message", "hi"}});
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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
#include "mcp/json_rpc.h"
#include "mcp/mcp_error.h"
#include "mcp/tool_def.h"
#include "mcp/tool_listing.h"

namespace orvo::mcp {

class StdioTransport {
public:
    struct Options {
        std::chrono::milliseconds request_timeout{30'000};
        std::size_t max_line_bytes = std::size_t{64} << 20;
        std::chrono::milliseconds listing_timeout = kToolListTimeout;  // the whole tools/list, all pages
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
    // With `progress` the call asks for progress and hands each report to it.
    std::expected<nlohmann::json, McpError> call_tool(std::string_view name, const nlohmann::json& arguments,
                                                      const core::CancellationToken& cancel = core::CancellationToken::none(),
                                                      const ProgressSink& progress = {});

    // "initialize", then "notifications/initialized".
    std::expected<void, McpError> initialize();
    // "tools/list", page after page within the bounds of tool_listing.h;
    // `server` names the server in the warnings.
    std::expected<std::vector<McpToolDef>, McpError> list_tools(std::string_view server = {});

    // Kills the process group; never fails. The watcher is not told.
    void shutdown();
    // Called once, on the reader's thread, when the server ends without a
    // shutdown(): "MCP server exited with status 7", "... was killed by
    // signal 9", or why its output became unusable. At once when that has
    // happened already. The watcher must not destroy the transport itself.
    void on_closed(std::function<void(const std::string& reason)> watcher);
    // The server's output has ended.
    bool closed() const { return closed_.load(); }
    int pid() const { return pid_; }

private:
    struct Answer {
        core::JsonValue message;
        std::size_t bytes = 0;  // the line it came in
    };
    struct Limits {
        std::chrono::milliseconds timeout;
        std::size_t max_answer_bytes = static_cast<std::size_t>(-1);
        ProgressSink progress;
    };

    StdioTransport() = default;
    std::expected<Answer, McpError> exchange(std::string_view method, const nlohmann::json& params,
                                             const core::CancellationToken& cancel, Limits limits);
    void reader_loop(core::OwnedFd out, core::OwnedFd err);
    // After the output ended: the process reaped (killed first when it is
    // still running) and the text that says why it ended.
    std::string finish_child(std::string_view broken);
    void handle_line(std::string_view line);
    void close_pending();
    // A line past the listing's budget: the waiting listing fails unparsed.
    void refuse_oversized(std::size_t bytes);
    std::expected<void, McpError> write_line(std::string line);

    Options options_;
    int pid_ = -1;
    std::mutex child_mu_;
    std::optional<core::ChildProcess> child_;
    std::mutex stdin_mu_;
    core::OwnedFd stdin_;
    std::mutex pending_mu_;
    std::unordered_map<std::int64_t, core::OneshotSender<Answer>> pending_;
    std::unordered_map<std::int64_t, ProgressSink> progress_;  // under pending_mu_
    std::atomic<std::int64_t> next_id_{1};
    std::atomic<bool> closed_{false};
    // While a listing runs nothing else is asked of the server (the bridge
    // shares the transport only after it), so a longer line can only be
    // the listing's answer and is refused before it is parsed.
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
    std::atomic<std::size_t> listing_answer_limit_{kNoLimit};
    std::atomic<bool> stop_{false};
    std::atomic<bool> shutting_down_{false};
    std::mutex watch_mu_;
    std::function<void(const std::string&)> watcher_;
    std::optional<std::string> end_reason_;  // set once the reader has ended on its own
    std::thread reader_;
};

}  // namespace orvo::mcp
