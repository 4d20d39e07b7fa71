#include "mcp/stdio_transport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utf8.h"
#include "mcp/json_rpc.h"
#include "mcp/line_framer.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_mcp::stdio");
    return l;
}

// A write to a pipe whose reader is gone fails with EPIPE instead of
// raising SIGPIPE in our process.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    ssize_t n = ::write(fd, data, size);
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        timespec zero{0, 0};
        while (::sigtimedwait(&block, nullptr, &zero) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

// The child's environment: the allow-listed variables, then its own ones
// (except those that could inject code into a loader or interpreter).
std::map<std::string, std::string> child_environment(const StdioServerConfig& config) {
    auto env = core::allowlisted_environment();
    for (const auto& [k, v] : config.env) {
        if (core::is_blocked_env_name(k)) {
            log().warn("dropped blocked variable from MCP server environment", {{"name", k}});
            continue;
        }
        env[k] = v;
    }
    return env;
}

}  // namespace

std::expected<std::shared_ptr<StdioTransport>, McpError> StdioTransport::spawn(const StdioServerConfig& config,
                                                                              Options options) {
    core::SpawnOptions so;
    so.program = config.command;
    so.args = config.args;
    so.env = child_environment(config);
    auto child = core::spawn_process(so);
    if (!child)
        return std::unexpected(
            McpError::other("spawn MCP stdio server '" + config.command + "': " + child.error().message()));
    std::shared_ptr<StdioTransport> t(new StdioTransport());
    t->options_ = options;
    t->pid_ = child->pid();
    auto in = child->take_stdin();
    auto out = child->take_stdout();
    child->take_stderr().reset();  // what the server prints there is not read
    if (!in) return std::unexpected(McpError::other("stdio server has no stdin"));
    if (!out) return std::unexpected(McpError::other("stdio server has no stdout"));
    t->stdin_ = std::move(in);
    t->child_.emplace(std::move(*child));
    StdioTransport* raw = t.get();
    t->reader_ = std::thread([raw, fd = std::move(out)]() mutable { raw->reader_loop(std::move(fd)); });
    return t;
}

StdioTransport::~StdioTransport() {
    shutdown();
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    std::lock_guard lk(child_mu_);
    child_.reset();  // reaps
}

void StdioTransport::reader_loop(core::OwnedFd out) {
    LineFramer framer(options_.max_line_bytes);
    bool broken = false;
    auto on_line = [&](std::string_view line) {
        if (broken) return;
        switch (check_stdio_line(line)) {
            case LineVerdict::Blank: return;
            case LineVerdict::NotUtf8:
                log().debug("MCP stdio: output is not UTF-8, closing");
                broken = true;
                return;
            case LineVerdict::Message: handle_line(line); return;
        }
    };
    std::string chunk;
    while (!stop_.load() && !broken) {
        chunk.clear();
        long n = core::read_some(out.get(), chunk, std::chrono::milliseconds(200));
        if (n == -2) continue;
        if (n <= 0) {
            framer.finish(on_line);
            break;
        }
        if (!framer.feed(chunk, on_line)) {
            log().warn("MCP stdio: line over the limit, closing", {{"limit", options_.max_line_bytes}});
            break;
        }
    }
    closed_.store(true);
    close_pending();
}

void StdioTransport::handle_line(std::string_view line) {
    auto msg = read_rpc_message(line);
    if (auto* r = std::get_if<RpcResponse>(&msg)) {
        std::optional<core::OneshotSender<core::JsonValue>> tx;
        {
            std::lock_guard lk(pending_mu_);
            auto it = pending_.find(r->id);
            if (it != pending_.end()) {
                tx.emplace(std::move(it->second));
                pending_.erase(it);
            }
        }
        if (tx) tx->send(std::move(r->message));
    } else if (auto* q = std::get_if<RpcServerRequest>(&msg)) {
        std::string answer =
            q->method == "ping" ? rpc_empty_result_text(q->id.get()) : rpc_method_not_found_text(q->id.get());
        (void)write_line(std::move(answer));
    } else if (auto* bad = std::get_if<RpcInvalid>(&msg)) {
        if (bad->reason.rfind("not JSON", 0) == 0) {
            log().debug("MCP stdio: non-JSON line from server",
                        {{"line", std::string(core::truncate_utf8_chars(line, 500))}});
        }
    }
}

void StdioTransport::close_pending() {
    std::unordered_map<std::int64_t, core::OneshotSender<core::JsonValue>> gone;
    {
        std::lock_guard lk(pending_mu_);
        gone.swap(pending_);
    }
    // Destroying the senders wakes every waiter with "closed".
}

std::expected<void, McpError> StdioTransport::write_line(std::string line) {
    line.push_back('\n');
    std::lock_guard lk(stdin_mu_);
    if (!stdin_) return std::unexpected(McpError::io(std::strerror(EPIPE)));
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = write_no_sigpipe(stdin_.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(McpError::io(std::strerror(errno)));
        }
        if (n == 0) return std::unexpected(McpError::io("write accepted no bytes"));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<nlohmann::json, McpError> StdioTransport::request(std::string_view method,
                                                                const nlohmann::json& params,
                                                                const core::CancellationToken& cancel) {
    const std::string m(method);
    std::int64_t id = next_id_.fetch_add(1);
    auto [tx, rx] = core::oneshot<core::JsonValue>();
    {
        std::lock_guard lk(pending_mu_);
        if (closed_.load()) return std::unexpected(McpError::other("MCP stdio '" + m + "': server closed the connection"));
        pending_.emplace(id, std::move(tx));
    }
    auto drop_entry = [&] {
        std::lock_guard lk(pending_mu_);
        pending_.erase(id);
    };
    std::string line;
    try {
        line = rpc_request_text(id, method, params);
    } catch (const std::exception& e) {
        drop_entry();
        return std::unexpected(McpError::json(e.what()));
    }
    if (auto w = write_line(std::move(line)); !w) {
        drop_entry();
        return std::unexpected(w.error());
    }
    auto answer = cancel.is_cancelled() ? std::expected<core::JsonValue, core::RecvError>(
                                              std::unexpected(core::RecvError::Cancelled))
                                        : rx.recv_until(cancel, options_.request_timeout);
    if (!answer) {
        if (answer.error() == core::RecvError::Closed)
            return std::unexpected(McpError::other("MCP stdio '" + m + "': server closed the connection"));
        drop_entry();
        (void)notify("notifications/cancelled",
                     {{"reason", answer.error() == core::RecvError::Timeout ? "timed out" : "cancelled"},
                      {"requestId", id}});
        if (answer.error() == core::RecvError::Timeout)
            return std::unexpected(McpError::other("MCP stdio '" + m + "': timed out"));
        return std::unexpected(McpError::other("MCP stdio '" + m + "': cancelled"));
    }
    const nlohmann::json& msg = answer->get();
    if (auto err = rpc_error_message(msg)) return std::unexpected(McpError::other("MCP stdio '" + m + "' error: " + *err));
    auto r = msg.find("result");
    return r == msg.end() ? nlohmann::json() : *r;
}

std::expected<void, McpError> StdioTransport::notify(std::string_view method, const nlohmann::json& params) {
    std::string line;
    try {
        line = rpc_notification_text(method, params);
    } catch (const std::exception& e) {
        return std::unexpected(McpError::json(e.what()));
    }
    return write_line(std::move(line));
}

std::expected<nlohmann::json, McpError> StdioTransport::call_tool(std::string_view name,
                                                                  const nlohmann::json& arguments,
                                                                  const core::CancellationToken& cancel) {
    return request("tools/call", {{"arguments", arguments}, {"name", std::string(name)}}, cancel);
}

std::expected<void, McpError> StdioTransport::initialize() {
    auto r = request("initialize", initialize_params());
    if (!r) return std::unexpected(r.error());
    if (r->is_object()) {
        auto v = r->find("protocolVersion");
        if (v != r->end() && v->is_string() && *v != kProtocolVersion)
            log().info("MCP server answered another protocol version", {{"version", v->get<std::string>()}});
    }
    return notify("notifications/initialized", nlohmann::json::object());
}

std::expected<std::vector<McpToolDef>, McpError> StdioTransport::list_tools() {
    std::vector<McpToolDef> all;
    nlohmann::json params = nlohmann::json::object();
    for (int page = 0; page < kMaxToolPages; ++page) {
        auto r = request("tools/list", params);
        if (!r) return std::unexpected(r.error());
        auto defs = read_tools_page(*r);
        for (auto& d : defs) all.push_back(std::move(d));
        auto cursor = next_cursor(*r);
        if (!cursor) return all;
        params = {{"cursor", *cursor}};
    }
    log().warn("MCP tools/list stopped at the page limit", {{"pages", kMaxToolPages}});
    return all;
}

void StdioTransport::shutdown() {
    std::lock_guard lk(child_mu_);
    if (child_) child_->signal_group(SIGKILL);
}

}  // namespace orvo::mcp
