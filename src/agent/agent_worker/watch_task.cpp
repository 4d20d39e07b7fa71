#include "agent/agent_worker/trigger_tasks.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/plugin_auth_failure.h"
#include "agent/agent_worker/plugin_spawn.h"
#include "agent/agent_worker/watch_lines.h"
#include "core/log.h"
#include "core/utf8.h"
#include "db/event_dedup_queries.h"
#include "qapp/plugins/plugin_process.h"
#include "qapp/plugins/plugin_runner.h"

namespace orvo::agent::worker {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_agent::agent_worker::watch");
    return l;
}

constexpr std::size_t k_line_cap = 16u << 20;       // a longer line is dropped
constexpr std::size_t k_stderr_tail = 64u << 10;    // kept of the error stream
constexpr std::size_t k_logged_bytes = 2000;        // of a payload, at debug only
constexpr std::uint64_t k_max_backoff_secs = 300;

std::string cut_for_log(std::string_view text) {
    return core::to_utf8_lossy(text.substr(0, std::min(text.size(), k_logged_bytes)));
}

// Reads the error stream to its end (or until `stop`), keeping its tail;
// each line goes to the debug log.
void drain_stderr(int fd, std::string& tail, const std::atomic<bool>& stop, const std::string& slug) {
    std::string pending;
    while (!stop.load()) {
        const long n = core::read_some(fd, pending, 200ms);
        if (n == -2) continue;
        if (n <= 0) break;
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            log().debug("watch stderr", {{"plugin", slug}, {"line", cut_for_log(std::string_view(pending).substr(0, nl))}});
            tail.append(pending, 0, nl + 1);
            pending.erase(0, nl + 1);
        }
        if (pending.size() > k_stderr_tail) {
            tail += pending;
            pending.clear();
        }
        if (tail.size() > k_stderr_tail) tail.erase(0, tail.size() - k_stderr_tail);
    }
    tail += pending;
    if (tail.size() > k_stderr_tail) tail.erase(0, tail.size() - k_stderr_tail);
}

class WatchInstance {
public:
    WatchInstance(const WorkerServices& services, const BindingContext& binding, const WatchLaunch& launch)
        : services_(services), binding_(binding), launch_(launch) {}

    void handle_line(std::string_view text) {
        auto line = read_watch_line(text);
        switch (line.kind) {
            case WatchLineKind::blank:
                return;
            case WatchLineKind::invalid:
                log().warn("invalid JSON from watch process, skipping line", {{"plugin", launch_.slug}});
                log().debug("watch line", {{"plugin", launch_.slug}, {"line", cut_for_log(text)}});
                return;
            case WatchLineKind::error:
                log().warn("skipping error payload from watch process (not an event)", {{"plugin", launch_.slug}});
                return;
            case WatchLineKind::event:
                break;
        }
        const json& value = *line.value;
        if (launch_.event) raise(value);
        if (!binding_.definition) return;
        auto run = services_.start_run(TriggeredRun{*binding_.definition,
                                                    watch_run_inputs(*binding_.inputs, value, launch_.slug), "watch",
                                                    binding_.binding_name + ":" + launch_.slug, binding_.agent_id,
                                                    binding_.emit_name});
        if (!run) {
            log().warn("watch run failed to start",
                       {{"agent", binding_.agent_id}, {"binding", binding_.binding_name}, {"error", run.error()}});
        }
    }

private:
    void raise(const json& value) {
        const auto ev = watch_event(launch_.slug, *launch_.event, launch_.multiplexed, value);
        auto seen = db::event_seen_recently(*services_.store, ev.fingerprint);
        if (!seen) {
            log().warn("event dedup lookup failed", {{"error", seen.error().to_string()}});
        } else if (*seen) {
            log().debug("skipping duplicate event (seen within dedup window)", {{"source", ev.name}});
            return;
        }
        if (auto r = db::record_event(*services_.store, ev.fingerprint, ev.name); !r) {
            log().warn("failed to record event fingerprint", {{"error", r.error().to_string()}});
        }
        if (services_.raise_event) {
            services_.raise_event(
                RaisedEvent{ev.name, "plugin:" + launch_.slug + ":" + binding_.binding_name, ev.payload});
        }
    }

    const WorkerServices& services_;
    const BindingContext& binding_;
    const WatchLaunch& launch_;
};

// Waits for the child's exit: at most `grace` (cut short by `token`), then
// SIGTERM, 2 s, SIGKILL.
void end_child(core::ChildProcess& child, std::chrono::milliseconds grace, const core::CancellationToken& token) {
    const auto until = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < until && !token.is_cancelled()) {
        auto st = child.wait(100ms);
        if (!st || *st) return;
    }
    child.signal_group(SIGTERM);
    if (auto st = child.wait(2s); !st || *st) return;
    child.signal_group(SIGKILL);
    (void)child.wait();
}

enum class InstanceEnd { not_spawned, ended, auth_failure };

// One launch: spawned, read to its end, ended; `auth_failure` when it ended
// by itself saying in its last error lines that it lost its sign-in.
InstanceEnd run_instance(const WorkerServices& services, const BindingContext& binding, const WatchLaunch& launch,
                  const core::CancellationToken& token) {
    auto runner = qapp::plugin_runner_new(launch.slug, launch.executable, services.plugins);
    log().info("spawning watch process", {{"agent", binding.agent_id}, {"plugin", launch.slug}});
    auto process = spawn_plugin_child(runner, launch.args);
    if (!process) {
        log().error("failed to spawn watch process",
                    {{"plugin", launch.slug}, {"error", process.error().message()}});
        return InstanceEnd::not_spawned;
    }
    auto& child = process->child;
    core::OwnedFd out = child.take_stdout();
    core::OwnedFd err = child.take_stderr();
    core::OwnedFd in = child.take_stdin();  // kept open, never written
    std::atomic<bool> stop_drain{false};
    std::string tail;
    std::thread drain([&] { drain_stderr(err.get(), tail, stop_drain, launch.slug); });

    WatchInstance instance(services, binding, launch);
    std::string pending;
    bool dropping = false;  // inside a line over the cap
    bool cancelled = false;
    while (true) {
        if (token.is_cancelled()) {
            cancelled = true;
            break;
        }
        const std::size_t before = pending.size();
        const long n = core::read_some(out.get(), pending, 200ms);
        if (n == -2) continue;
        if (n <= 0) break;
        std::size_t start = 0;
        for (std::size_t nl = pending.find('\n', before); nl != std::string::npos; nl = pending.find('\n', start)) {
            if (!dropping) instance.handle_line(std::string_view(pending).substr(start, nl - start));
            dropping = false;
            start = nl + 1;
        }
        pending.erase(0, start);
        if (pending.size() > k_line_cap) {
            log().warn("watch line over 16 MiB, skipping", {{"plugin", launch.slug}});
            pending.clear();
            dropping = true;
        }
    }
    if (cancelled) {
        log().info("watch cancelled, killing process", {{"plugin", launch.slug}});
        child.signal_group(SIGKILL);
        (void)child.wait();
    } else {
        if (!dropping && !pending.empty()) instance.handle_line(pending);
        log().info("watch process stdout closed", {{"plugin", launch.slug}});
        end_child(child, 5s, token);
    }
    std::this_thread::sleep_for(100ms);  // the last error lines
    stop_drain = true;
    drain.join();
    return !cancelled && is_auth_failure(tail) ? InstanceEnd::auth_failure : InstanceEnd::ended;
}

}  // namespace

void run_watch_task(const WorkerServices& services, WorkerClock& clock, const BindingContext& binding,
                    const WatchLaunch& launch, const core::CancellationToken& token) {
    if (auto r = db::purge_event_dedup(*services.store); !r) {
        log().warn("event dedup purge failed", {{"error", r.error().to_string()}});
    }
    const std::uint64_t base = std::max<std::uint64_t>(1, launch.restart_delay_secs);
    std::uint64_t backoff = base;
    while (!token.is_cancelled()) {
        const auto started = std::chrono::steady_clock::now();
        const auto end = run_instance(services, binding, launch, token);
        if (token.is_cancelled()) return;
        if (end == InstanceEnd::auth_failure) {
            log().warn("watch plugin not authenticated, not restarting",
                       {{"agent", binding.agent_id}, {"plugin", launch.slug}});
            if (services.channels.notify) services.channels.notify(watch_auth_notice(binding.agent_id, launch.slug));
            return;
        }
        const bool spawned = end != InstanceEnd::not_spawned;
        if (spawned && std::chrono::steady_clock::now() - started > 30s) backoff = base;
        log().info(spawned ? "watch process exited, restarting" : "watch process not started, retrying",
                   {{"plugin", launch.slug}, {"backoff_secs", backoff}});
        if (!clock.sleep_for(std::chrono::seconds(backoff), token)) return;
        backoff = std::min(k_max_backoff_secs, backoff * 2);
    }
}

}  // namespace orvo::agent::worker
