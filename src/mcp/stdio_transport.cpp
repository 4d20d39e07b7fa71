/*
 * Talks to an MCP server run as a child process, with one JSON message per line on its stdin and
 * stdout. spawn() starts the child and a reader thread; reader_loop() cuts the output into lines,
 * and handle_line() completes the waiting exchange() through the sender stored under its id. When
 * the output ends or breaks a rule, the loop fails what is pending, collects the child's status
 * and tells the on_closed() watcher why, unless the end was asked for by shutdown() or the
 * destructor. Separate mutexes guard the id maps, stdin, the child handle and the end reason.
 */
#include "mcp/stdio_transport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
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
    // The mask belongs to the calling thread only, so other threads keep their handling of
    // SIGPIPE.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    ssize_t n = ::write(fd, data, size);
    // sigtimedwait sets errno as well, when nothing is pending, so the value from write is saved
    // here and put back for the caller.
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        timespec zero{0, 0};
        // The blocked signal stays pending on this thread and would be delivered as soon as the
        // old mask returns, so it is taken off first. The zero timeout makes the call return at
        // once when none is left.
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
    // The server's own variables are applied second and therefore win over an allow-listed one of
    // the same name.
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

// An answer's "result", null when it has none.
nlohmann::json result_of(const nlohmann::json& message) {
    auto r = message.find("result");
    return r == message.end() ? nlohmann::json() : *r;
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
    // What the server prints there is read and dropped: a closed pipe would
    // end a server that writes to it.
    auto err = child->take_stderr();
    if (!in) return std::unexpected(McpError::other("stdio server has no stdin"));
    if (!out) return std::unexpected(McpError::other("stdio server has no stdout"));
    t->stdin_ = std::move(in);
    t->child_.emplace(std::move(*child));
    // The reader starts last, once the pid, options, stdin and child it relies on are in place. It
    // gets a plain pointer: a shared_ptr held by the thread would keep the transport alive, and
    // the destructor that stops the thread would not run.
    StdioTransport* raw = t.get();
    t->reader_ = std::thread(
        [raw, fd = std::move(out), e = std::move(err)]() mutable { raw->reader_loop(std::move(fd), std::move(e)); });
    return t;
}

// Killing the group ends the child's output, and stop_ ends the loop at its next pass even if
// something still holds the pipe. The join comes before child_mu_ is taken, because the reader
// locks that mutex too and the two would wait for each other.
StdioTransport::~StdioTransport() {
    shutdown();
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    std::lock_guard lk(child_mu_);
    child_.reset();  // reaps
}

void StdioTransport::reader_loop(core::OwnedFd out, core::OwnedFd err) {
    LineFramer framer(options_.max_line_bytes);
    // Set to a fixed phrase when the server breaks a rule. It ends the loop and becomes part of
    // the end reason.
    std::string_view broken;
    auto on_line = [&](std::string_view line) {
        // One chunk can hold several lines; those after the offending one are ignored.
        if (!broken.empty()) return;
        // Checked before parsing, so an oversized line costs no JSON work. The limit is lowered
        // only while a listing runs.
        if (line.size() > listing_answer_limit_.load()) {
            refuse_oversized(line.size());
            return;
        }
        switch (check_stdio_line(line)) {
            case LineVerdict::Blank: return;
            case LineVerdict::NotUtf8:
                log().debug("MCP stdio: output is not UTF-8, closing");
                broken = "sent output that is not UTF-8";
                return;
            case LineVerdict::Message: handle_line(line); return;
        }
    };
    // Readable once the server process has ended. Without it (an old
    // kernel) the end of its output is the only sign.
    core::OwnedFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    std::optional<std::chrono::steady_clock::time_point> drain_until;
    char buf[8192];
    while (!stop_.load() && broken.empty()) {
        // poll skips entries with a negative descriptor and leaves their revents at 0, so a closed
        // stderr or a missing exit descriptor needs no other handling.
        pollfd fds[3] = {{out.get(), POLLIN, 0}, {err ? err.get() : -1, POLLIN, 0}, {exited ? exited.get() : -1, POLLIN, 0}};
        // The 200 ms timeout lets the loop notice stop_ and the drain deadline while the server is
        // silent.
        int pr = ::poll(fds, 3, 200);
        if (pr < 0 && errno != EINTR) break;
        if (drain_until && std::chrono::steady_clock::now() >= *drain_until) break;  // a process outside the group holds it
        if (pr <= 0) continue;
        if (fds[1].revents != 0) {
            ssize_t n = ::read(err.get(), buf, sizeof buf);
            if (n <= 0 && !(n < 0 && errno == EINTR)) err.reset();  // its end: stop watching it
        }
        // The descriptor is dropped after its first report, as it would stay readable and make
        // each following poll return at once. From then on the output has one second to reach its
        // end.
        if (fds[2].revents != 0) {
            // What it started goes with it, so its output ends; what is
            // still buffered there is read first.
            exited.reset();
            if (!shutting_down_.load()) {
                std::lock_guard lk(child_mu_);
                if (child_) child_->signal_group(SIGKILL);
            }
            drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        if (fds[0].revents == 0) continue;
        ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // At the end of the output, or on a read error, the framer is told that no more comes and
        // can hand over what it still holds.
        if (n <= 0) {
            framer.finish(on_line);
            break;
        }
        if (!framer.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line)) {
            log().warn("MCP stdio: line over the limit, closing", {{"limit", options_.max_line_bytes}});
            broken = "sent a line over the limit";
            break;
        }
    }
    // closed_ is set before the map is emptied, and exchange() tests it under pending_mu_ before
    // adding its entry. So a request is either swept up by close_pending() or refused; in the
    // other order one could slip in between and wait for its whole timeout.
    closed_.store(true);
    close_pending();
    if (stop_.load() || shutting_down_.load()) return;
    std::string reason = finish_child(broken);
    std::function<void(const std::string&)> watcher;
    {
        std::lock_guard lk(watch_mu_);
        end_reason_ = reason;
        // Moved out under the lock and called without it, so it runs at most once and may call
        // on_closed() itself without a deadlock.
        watcher = std::move(watcher_);
    }
    if (watcher) watcher(reason);
}

// Gives the child 500 ms to exit by itself, then kills its group and waits up to 2 s more. A
// broken rule is named ahead of the exit status, which may only reflect that kill. Exit code 3,
// for instance, gives "MCP server exited with status 3".
std::string StdioTransport::finish_child(std::string_view broken) {
    std::lock_guard lk(child_mu_);
    if (!child_) return "MCP server ended";
    auto status = child_->wait(std::chrono::milliseconds(500));
    if (status && !*status) {
        child_->signal_group(SIGKILL);
        status = child_->wait(std::chrono::milliseconds(2'000));
    }
    if (!broken.empty()) return "MCP server " + std::string(broken);
    if (!status || !*status) return "MCP server closed its output";
    const auto& st = **status;
    if (st.exit_code) return "MCP server exited with status " + std::to_string(*st.exit_code);
    return "MCP server was killed by signal " + std::to_string(st.term_signal);
}

// If the end is already known, the watcher is called right away on the caller's thread; otherwise
// it is stored for the reader thread, replacing an earlier one. Testing and storing under one lock
// means an end that happens meanwhile is not missed.
void StdioTransport::on_closed(std::function<void(const std::string& reason)> watcher) {
    std::optional<std::string> ended;
    {
        std::lock_guard lk(watch_mu_);
        if (end_reason_) {
            ended = end_reason_;
        } else {
            watcher_ = std::move(watcher);
        }
    }
    if (ended && watcher) watcher(*ended);
}

void StdioTransport::handle_line(std::string_view line) {
    auto msg = read_rpc_message(line);
    if (auto* r = std::get_if<RpcResponse>(&msg)) {
        std::optional<core::OneshotSender<Answer>> tx;
        {
            std::lock_guard lk(pending_mu_);
            // An id without an entry belongs to a request that timed out or was cancelled, or was
            // never sent; its answer is dropped. The sender is taken out under the lock and used
            // after it is released.
            auto it = pending_.find(r->id);
            if (it != pending_.end()) {
                tx.emplace(std::move(it->second));
                pending_.erase(it);
            }
        }
        if (tx) tx->send(Answer{std::move(r->message), line.size()});
    } else if (auto* n = std::get_if<RpcNotification>(&msg); n && n->method == "notifications/progress") {
        auto parsed = core::parse_json(line);
        auto token = parsed ? progress_token_of(*parsed) : std::nullopt;
        ProgressSink sink;
        if (token) {
            std::lock_guard lk(pending_mu_);
            if (auto it = progress_.find(*token); it != progress_.end()) sink = it->second;
        }
        // sink can be set only if the line parsed and carried a token, so both dereferences are
        // valid whenever read_progress runs.
        if (auto p = sink ? read_progress(*parsed, *token) : std::nullopt) sink(*p);
    } else if (auto* q = std::get_if<RpcServerRequest>(&msg)) {
        std::string answer =
            q->method == "ping" ? rpc_empty_result_text(q->id.get()) : rpc_method_not_found_text(q->id.get());
        (void)write_line(std::move(answer));
    } else if (auto* bad = std::get_if<RpcInvalid>(&msg)) {
        if (bad->kind == RpcInvalid::Kind::NotJson) {
            log().debug("MCP stdio: non-JSON line from server",
                        {{"line", std::string(core::truncate_utf8_chars(line, 500))}});
        }
    }
}

// The line was not parsed, so the id it answers is unknown, and each pending request receives this
// stand-alone size as its answer.
void StdioTransport::refuse_oversized(std::size_t bytes) {
    std::unordered_map<std::int64_t, core::OneshotSender<Answer>> waiting;
    {
        std::lock_guard lk(pending_mu_);
        waiting.swap(pending_);
    }
    // No message: the size alone fails the listing (exchange's check).
    for (auto& [id, tx] : waiting) tx.send(Answer{core::JsonValue(), bytes});
}

void StdioTransport::close_pending() {
    std::unordered_map<std::int64_t, core::OneshotSender<Answer>> gone;
    {
        std::lock_guard lk(pending_mu_);
        gone.swap(pending_);
    }
    // Destroying the senders wakes every waiter with "closed".
}

std::expected<void, McpError> StdioTransport::write_line(std::string line) {
    line.push_back('\n');
    // Held for the whole line: a pipe may take only part of a long write, and a second thread
    // writing in between would mix two messages.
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
        // After a partial write the rest follows: if 65536 of 70000 bytes were taken, left becomes
        // 4464 and p points at the first unsent byte.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<nlohmann::json, McpError> StdioTransport::request(std::string_view method,
                                                                const nlohmann::json& params,
                                                                const core::CancellationToken& cancel) {
    auto answer = exchange(method, params, cancel, Limits{options_.request_timeout});
    if (!answer) return std::unexpected(answer.error());
    return result_of(answer->message.get());
}

// Sends one request and waits for its answer, a closed connection, a cancel or the timeout. A
// JSON-RPC error comes back as an McpError, so callers only see answers without one.
std::expected<StdioTransport::Answer, McpError> StdioTransport::exchange(std::string_view method,
                                                                        const nlohmann::json& params,
                                                                        const core::CancellationToken& cancel,
                                                                        Limits limits) {
    const std::string m(method);
    std::int64_t id = next_id_.fetch_add(1);
    auto [tx, rx] = core::oneshot<Answer>();
    {
        // The entry is added before the line is written, because the reader may see the answer
        // before write_line() returns.
        std::lock_guard lk(pending_mu_);
        if (closed_.load()) return std::unexpected(McpError::other("MCP stdio '" + m + "': server closed the connection"));
        pending_.emplace(id, std::move(tx));
        if (limits.progress) progress_.emplace(id, limits.progress);
    }
    auto drop_entry = [&] {
        std::lock_guard lk(pending_mu_);
        pending_.erase(id);
        progress_.erase(id);
    };
    std::string line;
    try {
        line = rpc_request_text(id, method, limits.progress ? with_progress_token(params, id) : params);
    } catch (const std::exception& e) {
        drop_entry();
        return std::unexpected(McpError::json(e.what()));
    }
    if (auto w = write_line(std::move(line)); !w) {
        drop_entry();
        return std::unexpected(w.error());
    }
    // A cancel that came before or during the write is caught here without starting a wait. The
    // request has already been written, so the server is still told below.
    auto answer = cancel.is_cancelled() ? std::expected<Answer, core::RecvError>(
                                              std::unexpected(core::RecvError::Cancelled))
                                        : rx.recv_until(cancel, limits.timeout);
    // handle_line() removes only the pending entry, so the progress sink is removed here whatever
    // the outcome.
    if (limits.progress) {
        std::lock_guard lk(pending_mu_);
        progress_.erase(id);
    }
    if (!answer) {
        // close_pending() has already taken the entry out, and there is no server left to notify.
        if (answer.error() == core::RecvError::Closed)
            return std::unexpected(McpError::other("MCP stdio '" + m + "': server closed the connection"));
        // Removed before the server is told, so an answer that still arrives finds no entry and is
        // dropped.
        drop_entry();
        (void)notify("notifications/cancelled",
                     {{"reason", answer.error() == core::RecvError::Timeout ? "timed out" : "cancelled"},
                      {"requestId", id}});
        if (answer.error() == core::RecvError::Timeout)
            return std::unexpected(McpError::other("MCP stdio '" + m + "': timed out"));
        return std::unexpected(McpError::other("MCP stdio '" + m + "': cancelled"));
    }
    if (auto err = rpc_error_message(answer->message.get()))
        return std::unexpected(McpError::other("MCP stdio '" + m + "' error: " + *err));
    // An answer of exactly the limit passes. This is also where the size passed on by
    // refuse_oversized() turns into an error.
    if (answer->bytes > limits.max_answer_bytes) return std::unexpected(tool_list_too_large());
    return std::move(*answer);
}

// Success means only that the line was written to the pipe; a notification has no id and gets no
// answer.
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
                                                                  const core::CancellationToken& cancel,
                                                                  const ProgressSink& progress) {
    Limits limits{options_.request_timeout};
    limits.progress = progress;
    auto answer = exchange("tools/call", {{"arguments", arguments}, {"name", std::string(name)}}, cancel, limits);
    if (!answer) return std::unexpected(answer.error());
    // Returns the raw "result", or null without one; rendering is left to the caller.
    return result_of(answer->message.get());
}

// The "initialized" notification goes out only after the server has answered the handshake.
// Another protocol version is logged and accepted.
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

std::expected<std::vector<McpToolDef>, McpError> StdioTransport::list_tools(std::string_view server) {
    // Lifts the line limit again on each way out, including an exception; otherwise later tool
    // answers would still be held to the listing's limit.
    struct Unlimit {
        std::atomic<std::size_t>& limit;
        ~Unlimit() { limit.store(kNoLimit); }
    } unlimit{listing_answer_limit_};
    return list_all_tools(
        [this](const ToolPageRequest& page) -> std::expected<ToolPage, McpError> {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(page.deadline -
                                                                              std::chrono::steady_clock::now());
            // A page gets the smaller of the time left for the listing and the normal request
            // timeout: with 4 s left and a 30 s timeout it gets 4 s. A deadline already passed
            // would give a negative wait, which is raised to 0.
            Limits limits{std::max(std::min(left, options_.request_timeout), std::chrono::milliseconds(0)), page.max_bytes};
            // Set before the request is sent, so the reader already applies it when the answer
            // comes. It holds for every line that arrives meanwhile, not only for the listing's.
            listing_answer_limit_.store(page.max_bytes);
            auto answer = exchange("tools/list", page.params, core::CancellationToken::none(), limits);
            if (!answer) return std::unexpected(answer.error());
            return ToolPage{result_of(answer->message.get()), answer->bytes};
        },
        server, options_.listing_timeout);
}

// The flag is set before the kill, so the reader takes the exit as intended and does not call the
// watcher. This does not wait for the reader or the child; the destructor does that.
void StdioTransport::shutdown() {
    shutting_down_.store(true);
    std::lock_guard lk(child_mu_);
    if (child_) child_->signal_group(SIGKILL);
}

}  // namespace orvo::mcp
