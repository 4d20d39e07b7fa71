#include "agent/agent_worker/channel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/channel_lines.h"
#include "agent/agent_worker/channel_scope.h"
#include "agent/agent_worker/plugin_auth_failure.h"
#include "agent/agent_worker/plugin_spawn.h"
#include "core/log.h"
#include "core/utf8.h"
#include "qapp/plugins/plugin_process.h"
#include "tools/plugin_tool/channel_replies.h"

namespace orvo::agent {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::channel_bridge");
    return logger;
}

constexpr std::size_t kStderrTail = 64u << 10;
constexpr std::size_t kLoggedBytes = 2000;
constexpr std::size_t kOpQueue = 64;
constexpr std::size_t kDispatchers = 4;
constexpr int kRunAttempts = 3;

std::string excerpt(std::string_view text) { return std::string(core::truncate_utf8_bytes(text, kLoggedBytes)); }

// A process's standard input: whole lines under one lock, each write bounded
// in time. A line that cannot be written whole in time breaks the pipe for
// good (the instance is then stale).
class PluginStdin {
public:
    explicit PluginStdin(core::OwnedFd fd) : fd_(std::move(fd)) {
        if (fd_) ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
    }

    // Writes the line.
    bool write_line(std::string_view line, std::chrono::milliseconds timeout) {
        std::lock_guard lock(mutex_);
        if (!fd_ || broken_) return false;
        const auto deadline = Clock::now() + timeout;
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_.get(), line.data() + done, line.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) {
                timed_out_ = true;
                return fail();
            }
            pollfd p{fd_.get(), POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        }
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        fd_.reset();
    }
    bool timed_out() {
        std::lock_guard lock(mutex_);
        return timed_out_;
    }

private:
    bool fail() {
        broken_ = true;
        return false;
    }
    std::mutex mutex_;
    core::OwnedFd fd_;
    bool broken_ = false;
    bool timed_out_ = false;
};

// Writes a line that posts into `thread` and marks the thread as one the
// bot takes part in. The mark comes first: the plugin may pass on the next
// message of that thread as soon as our line is out, and it must already
// count as the bot's. A line that is not written takes back a mark it made.
bool write_marking_thread(PluginStdin& in, ParticipatingThreads& threads, std::string_view line,
                          std::chrono::milliseconds timeout,
                          std::optional<std::pair<std::string, std::string>> thread) {
    const bool marked = thread && threads.record(thread->first, thread->second);
    if (in.write_line(line, timeout)) return true;
    if (marked) threads.forget(thread->first, thread->second);
    return false;
}

// The bounded queue of one instance's operations and the thread writing
// them in order.
class OpForwarder {
public:
    OpForwarder(std::shared_ptr<PluginStdin> in, std::shared_ptr<ParticipatingThreads> threads,
                std::chrono::milliseconds timeout, std::string agent)
        : in_(std::move(in)), threads_(std::move(threads)), timeout_(timeout), agent_(std::move(agent)),
          thread_([this](std::stop_token st) { run(st); }) {}
    ~OpForwarder() {
        thread_.request_stop();
        cv_.notify_all();
    }

    bool push(const nlohmann::json& op) {
        std::lock_guard lock(mutex_);
        if (closed_ || queue_.size() >= kOpQueue) return false;
        queue_.push_back(op);
        cv_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }

private:
    void run(std::stop_token st) {
        for (;;) {
            nlohmann::json op;
            {
                std::unique_lock lock(mutex_);
                if (!cv_.wait(lock, st, [&] { return !queue_.empty(); })) return;
                op = std::move(queue_.front());
                queue_.pop_front();
            }
            const auto line = format_op_line(op);
            if (!line) {
                log().warn("bridge forwarder: failed to serialize op", {{"agent", agent_}});
                continue;
            }
            std::optional<std::pair<std::string, std::string>> posted_in;
            const auto channel = op.find("channel");
            const auto thread = op.find("thread_ts");
            if (channel != op.end() && channel->is_string() && thread != op.end() && thread->is_string())
                posted_in.emplace(channel->get<std::string>(), thread->get<std::string>());
            if (!write_marking_thread(*in_, *threads_, *line, timeout_, std::move(posted_in))) {
                log().warn("bridge forwarder: failed to write to plugin stdin", {{"agent", agent_}});
                close();
                return;
            }
        }
    }

    std::shared_ptr<PluginStdin> in_;
    std::shared_ptr<ParticipatingThreads> threads_;
    std::chrono::milliseconds timeout_;
    std::string agent_;
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::deque<nlohmann::json> queue_;
    bool closed_ = false;
    std::jthread thread_;  // last: started once the rest is made
};

// Reads a process's standard error to its end, keeping the last 64 KiB.
class StderrDrain {
public:
    StderrDrain(core::OwnedFd fd, std::string agent, std::string plugin)
        : fd_(std::move(fd)), agent_(std::move(agent)), plugin_(std::move(plugin)), thread_([this] { run(); }) {}
    // Joins: the stream ends once the process (group) is gone.
    std::string finish() {
        if (thread_.joinable()) thread_.join();
        return tail_;
    }
    ~StderrDrain() { finish(); }

private:
    void run() {
        if (!fd_) return;
        ChannelLineBuffer lines;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const std::string_view chunk(buf, static_cast<std::size_t>(n));
            tail_.append(chunk);
            if (tail_.size() > kStderrTail) tail_.erase(0, tail_.size() - kStderrTail);
            if (log().enabled(core::LogLevel::Debug))
                for (const auto& l : lines.feed(chunk))
                    log().debug("channel stderr", {{"agent", agent_}, {"channel", plugin_}, {"line", excerpt(l)}});
        }
    }
    core::OwnedFd fd_;
    std::string agent_, plugin_;
    std::string tail_;
    std::thread thread_;  // last
};

}  // namespace

namespace {

ChannelNotice auth_notice(std::string_view agent_id, std::string_view plugin, const std::string& first_sentence) {
    const std::string p(plugin);
    ChannelNotice n;
    n.id = agent_id.empty() ? "auth-required:" + p : "auth-required:" + std::string(agent_id) + ":" + p;
    n.agent_id = std::string(agent_id);
    n.title = p + " needs authentication";
    n.event_body = first_sentence;
    n.body = first_sentence + " Go to Settings \xE2\x86\x92 Plugins.";
    return n;
}

}  // namespace

ChannelNotice channel_auth_notice(std::string_view agent_id, std::string_view plugin) {
    const std::string p(plugin);
    if (agent_id.empty()) return auth_notice(agent_id, plugin, "Connect your " + p + " account to enable channels.");
    return auth_notice(agent_id, plugin, "Connect your " + p + " account to enable the " + p + " channel.");
}

ChannelNotice watch_auth_notice(std::string_view agent_id, std::string_view plugin) {
    return auth_notice(agent_id, plugin,
                       "Connect your " + std::string(plugin) + " account to enable automated workflows.");
}

struct ChannelProcess::Impl {
    struct Job {
        ChannelTarget target;
        ChannelChatRequest request;
        core::JsonValue message;
        std::shared_ptr<PluginStdin> in;
    };

    explicit Impl(ChannelProcessSetup s)
        : setup(std::move(s)), threads(std::make_shared<ParticipatingThreads>()) {
        for (std::size_t i = 0; i < kDispatchers; ++i)
            dispatchers.emplace_back([this](std::stop_token st) { dispatch_loop(st); });
        supervisor = std::jthread([this](std::stop_token st) {
            run(st);
            finished = true;
        });
    }

    void stop() {
        supervisor.request_stop();
        if (supervisor.joinable()) supervisor.join();
        for (auto& d : dispatchers) d.request_stop();
        jobs_cv.notify_all();
        for (auto& d : dispatchers)
            if (d.joinable()) d.join();
    }

    std::string key() const { return setup.agent_id + ":" + setup.plugin; }

    // Waits `d` or until stopped; false when stopped.
    bool wait(std::stop_token st, std::chrono::milliseconds d) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        return !cv.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
    }

    void run(std::stop_token st) {
        auto backoff = setup.restart_delay;
        while (!st.stop_requested()) {
            auto spawned = spawn_plugin_child(setup.runner, setup.args);
            if (!spawned) {
                const auto delay = std::max<std::chrono::milliseconds>(backoff, 1s);
                log().error("failed to spawn channel process, retrying",
                            {{"agent", setup.agent_id}, {"channel", setup.plugin}, {"error", spawned.error().message()},
                             {"backoff_ms", static_cast<long long>(delay.count())}});
                if (!wait(st, delay)) return;
                backoff = std::min(backoff * 2, setup.timings.backoff_cap);
                continue;
            }
            const auto started = Clock::now();
            const auto end = run_instance(st, *spawned);
            if (end == InstanceEnd::auth_failure) {
                log().warn("channel plugin not authenticated, not restarting",
                           {{"agent", setup.agent_id}, {"channel", setup.plugin}});
                if (setup.notify) setup.notify(channel_auth_notice(setup.agent_id, setup.plugin));
                return;
            }
            if (st.stop_requested()) return;
            if (end == InstanceEnd::stale) {
                if (!wait(st, setup.restart_delay)) return;
                backoff = setup.restart_delay;
                continue;
            }
            if (Clock::now() - started > setup.timings.long_run) backoff = setup.restart_delay;
            log().info("channel process exited, restarting",
                       {{"agent", setup.agent_id}, {"channel", setup.plugin},
                        {"backoff_ms", static_cast<long long>(backoff.count())}});
            if (!wait(st, backoff)) return;
            backoff = std::min(backoff * 2, setup.timings.backoff_cap);
        }
    }

    enum class InstanceEnd { exited, stale, stopped, auth_failure };

    InstanceEnd run_instance(std::stop_token st, qapp::PluginProcess& process) {
        auto& child = process.child;
        auto in = std::make_shared<PluginStdin>(child.take_stdin());
        core::OwnedFd out = child.take_stdout();
        auto forwarder = std::make_shared<OpForwarder>(in, threads, setup.timings.write_timeout, setup.agent_id);
        StderrDrain drain(child.take_stderr(), setup.agent_id, setup.plugin);
        std::optional<std::uint64_t> listing;
        replies = tools::plugin::ChannelReplies::create();
        if (setup.registry.add)
            listing = setup.registry.add(
                key(),
                [weak = std::weak_ptr<OpForwarder>(forwarder)](const nlohmann::json& op) {
                    auto f = weak.lock();
                    return f && f->push(op);
                },
                replies);
        log().info("channel process started", {{"agent", setup.agent_id}, {"channel", setup.plugin}, {"pid", child.pid()}});

        const auto reason = read_output(st, out.get(), in);
        if (reason == InstanceEnd::exited) {
            // The output is gone but the process may live on: give it a
            // moment to end by itself.
            const auto deadline = Clock::now() + setup.timings.exit_grace;
            while (!st.stop_requested() && Clock::now() < deadline) {
                auto w = child.wait(100ms);
                if (!w || *w) break;
            }
        } else if (reason == InstanceEnd::stale) {
            log().warn("bridge watchdog: no keepalive for > 30s, triggering respawn",
                       {{"agent", setup.agent_id}, {"channel", setup.plugin}});
        }
        end_child(child);
        if (listing && setup.registry.remove) setup.registry.remove(key(), *listing);
        // Operations still waiting learn that this process will not report.
        replies->drop_all();
        forwarder->close();
        forwarder.reset();
        in->close();
        out.reset();
        const std::string tail = drain.finish();
        if (reason == InstanceEnd::exited && is_auth_failure(tail)) return InstanceEnd::auth_failure;
        return st.stop_requested() ? InstanceEnd::stopped : reason;
    }

    void end_child(core::ChildProcess& child) {
        auto w = child.wait(0ms);
        if (w && *w) return;
        child.signal_group(SIGTERM);
        w = child.wait(setup.timings.term_grace);
        if (w && *w) return;
        child.signal_group(SIGKILL);
        (void)child.wait();
    }

    // Reads lines until the output ends (exited), the keepalives stop or a
    // reply could not be written (stale), or the bridge stops.
    InstanceEnd read_output(std::stop_token st, int fd, const std::shared_ptr<PluginStdin>& in) {
        ChannelLineBuffer buffer;
        auto last_keepalive = Clock::now();
        auto next_check = Clock::now() + setup.timings.watchdog_period;
        char buf[8192];
        for (;;) {
            if (st.stop_requested()) return InstanceEnd::stopped;
            const auto now = Clock::now();
            if (now >= next_check) {
                if (now - last_keepalive > setup.timings.stale_after || in->timed_out()) return InstanceEnd::stale;
                next_check = now + setup.timings.watchdog_period;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (auto last = buffer.finish()) handle_line(*last, last_keepalive, in);
                if (n < 0)
                    log().warn(setup.shared ? "shared channel read error" : "channel stdout read error",
                               {{"agent", setup.agent_id}, {"channel", setup.plugin}});
                else
                    log().info(setup.shared ? "shared channel stdout closed" : "channel process stdout closed",
                               {{"agent", setup.agent_id}, {"channel", setup.plugin}});
                return InstanceEnd::exited;
            }
            const auto dropped = buffer.dropped();
            for (const auto& line : buffer.feed(std::string_view(buf, static_cast<std::size_t>(n))))
                handle_line(line, last_keepalive, in);
            if (buffer.dropped() != dropped)
                log().warn("channel line over 16 MiB, skipping", {{"agent", setup.agent_id}, {"channel", setup.plugin}});
        }
    }

    void handle_line(const std::string& line, Clock::time_point& last_keepalive, const std::shared_ptr<PluginStdin>& in) {
        const core::LogFields fields = {{"agent", setup.agent_id}, {"channel", setup.plugin}};
        auto kind = classify_channel_line(line, setup.shared ? ChannelReader::shared : ChannelReader::per_agent);
        std::visit(
            [&](auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, ChannelInvalid>) {
                    log().warn(setup.shared ? "invalid JSON from shared channel process"
                                            : "invalid JSON from channel process, skipping",
                               {{"agent", setup.agent_id}, {"channel", setup.plugin}, {"error", k.error}});
                } else if constexpr (std::is_same_v<K, ChannelKeepalive>) {
                    last_keepalive = Clock::now();
                    if (k.status) log().debug("bridge keepalive", {{"agent", setup.agent_id}, {"status", *k.status}});
                } else if constexpr (std::is_same_v<K, ChannelOpResult>) {
                    if (replies) replies->resolve(k.req_id, {k.ok, k.error});
                } else if constexpr (std::is_same_v<K, ChannelErrorLine>) {
                    log().warn("skipping error payload from channel process", fields);
                } else if constexpr (std::is_same_v<K, ChannelNoText>) {
                    log().debug("channel message had empty text, skipping", fields);
                } else if constexpr (std::is_same_v<K, ChannelSelfPost>) {
                    log().debug("channel message is the bot's own post, skipping", fields);
                } else if constexpr (std::is_same_v<K, ChannelMessage>) {
                    accept(std::move(k), in);
                }
            },
            kind);
    }

    void accept(ChannelMessage m, const std::shared_ptr<PluginStdin>& in) {
        const nlohmann::json& message = *m.message;
        if (!in_respond_scope(message, *threads)) {
            log().debug(setup.shared ? "shared channel inbound: out of respond scope, skipping"
                                     : "channel inbound: out of respond scope (not a DM, self-mention, or "
                                       "participating thread), skipping",
                {{"agent", setup.agent_id}, {"channel", setup.plugin}});
            return;
        }
        log().info("channel inbound: received message", {{"agent", setup.agent_id}, {"channel", setup.plugin}});
        if (log().enabled(core::LogLevel::Debug))
            log().debug("channel inbound: full payload", {{"agent", setup.agent_id}, {"payload", excerpt(message.dump(
                                                              -1, ' ', false, nlohmann::json::error_handler_t::replace))}});
        ChannelChatRequest request;
        auto target = setup.route ? setup.route(m.text) : std::nullopt;
        if (!target) {
            log().warn("channel message has no agent to answer it, dropping", {{"channel", setup.plugin}});
            return;
        }
        request.agent_id = target->agent_id;
        request.plugin = setup.plugin;
        request.channel_id = message_channel_id(message);
        request.session_key = channel_session_key(target->agent_id, setup.plugin, request.channel_id);
        if (auto t = message.find("thread_ts"); t != message.end() && t->is_string()) request.thread_ts = t->get<std::string>();
        request.text = std::move(m.text);
        std::lock_guard lock(jobs_mutex);
        jobs.push_back(Job{std::move(*target), std::move(request), std::move(m.message), in});
        jobs_cv.notify_one();
    }

    void dispatch_loop(std::stop_token st) {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(jobs_mutex);
                if (!jobs_cv.wait(lock, st, [&] { return !jobs.empty(); })) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            dispatch(st, job);
        }
    }

    void dispatch(std::stop_token st, Job& job) {
        std::expected<std::string, ChannelChatFailure> answer = std::unexpected(ChannelChatFailure{"no chat runner", false});
        // The shared process runs a message once.
        const int attempts = setup.shared ? 1 : kRunAttempts;
        for (int attempt = 1; job.target.chat && attempt <= attempts; ++attempt) {
            answer = job.target.chat(job.request);
            if (answer || answer.error().started) break;
            if (attempt < attempts && !wait(st, setup.timings.retry_wait)) return;
        }
        if (!answer) {
            log().warn("channel dispatch failed", {{"agent", setup.agent_id}, {"channel", setup.plugin},
                                                   {"error", excerpt(answer.error().error)}});
            return;
        }
        if (answer->empty()) return;
        const nlohmann::json& message = *job.message;
        const auto line = format_reply_line(message, *answer, job.target.agent_name);
        if (!write_marking_thread(*job.in, *threads, line, setup.timings.write_timeout, thread_key(message)))
            log().warn("channel outbound: failed to write reply to plugin stdin",
                       {{"agent", setup.agent_id}, {"channel", setup.plugin}});
    }

    ChannelProcessSetup setup;
    std::shared_ptr<ParticipatingThreads> threads;
    // The replies the running instance owes (the supervisor's thread only).
    std::shared_ptr<tools::plugin::ChannelReplies> replies;
    std::atomic<bool> finished{false};

    std::mutex jobs_mutex;
    std::condition_variable_any jobs_cv;
    std::deque<Job> jobs;
    std::vector<std::jthread> dispatchers;
    std::jthread supervisor;
};


namespace {

// A plugin that closes its input must cost a failed write, not the program.
bool ignore_broken_pipes() {
    static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    return ignored;
}

}  // namespace

ChannelProcess::ChannelProcess(ChannelProcessSetup setup)
    : impl_((ignore_broken_pipes(), std::make_unique<Impl>(std::move(setup)))) {}

ChannelProcess::~ChannelProcess() { stop(); }

void ChannelProcess::stop() { impl_->stop(); }

bool ChannelProcess::ended() const { return impl_->finished; }

}  // namespace orvo::agent
