/*
 * Turns SIGTERM, SIGINT and SIGHUP into either an immediate exit or an ordered shutdown. A
 * detached thread collects them with sigwait and, under one mutex, checks whether the server is
 * serving: if not, it ends the process; if so, it records the signal and wakes the waiting caller.
 * The signals must already be blocked when other threads start, or one could be delivered to a
 * thread with its default action. The shutdown stages run separately, on the thread that calls for
 * them.
 */
#include "server/startup/shutdown.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "agent/memory/memory_tasks.h"
#include "core/log.h"
#include "platform/file_dialogs.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

sigset_t block_termination_signals() {
    sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

namespace {

// The signals the watch thread took, and whether the server waits for them.
struct TerminationWatch {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool serving = false;
    int signal = 0;
    std::function<void(std::string_view)> before_startup_exit;
};

TerminationWatch& termination_watch() {
    static auto* watch = new TerminationWatch;  // outlives every thread that may still take a signal
    return *watch;
}

void log_received(int sig) {
    log().info(sig == SIGTERM ? "received SIGTERM" : sig == SIGHUP ? "received SIGHUP" : "received Ctrl+C");
}

}  // namespace

void watch_termination_signals() {
    TerminationWatch& watch = termination_watch();
    {
        // A repeated call stops here, so two watch threads never compete in sigwait for the same
        // signal.
        std::lock_guard lk(watch.mu);
        if (watch.started) return;
        watch.started = true;
    }
    std::thread([&watch] {
        const sigset_t set = termination_set();
        while (true) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            // Taken before the flag is read, so each signal falls clearly before or after the
            // switch to serving.
            std::unique_lock lk(watch.mu);
            if (!watch.serving) {
                // A start-up step may wait on a peer that never answers: the
                // program ends now rather than when that step is done.
                auto before_exit = watch.before_startup_exit;
                // The action was copied under the lock and runs without it, so it may take long or
                // call back into these functions without deadlock.
                lk.unlock();
                log_received(sig);
                if (before_exit) before_exit(termination_signal_name(sig));
                log().info("terminated during start-up");
                core::flush_logs();
                // Skips destructors and atexit handlers, which could clash with start-up steps
                // still running on other threads; the logs are therefore flushed first.
                std::_Exit(0);
            }
            // The first signal wins: SIGTERM followed by SIGINT is still reported as SIGTERM.
            if (watch.signal == 0) watch.signal = sig;
            watch.cv.notify_all();
        }
    }).detach();
}

void on_termination_during_startup(std::function<void(std::string_view)> action) {
    TerminationWatch& watch = termination_watch();
    std::lock_guard lk(watch.mu);
    watch.before_startup_exit = std::move(action);
}

void keep_termination_signals_for_shutdown() {
    TerminationWatch& watch = termination_watch();
    std::lock_guard lk(watch.mu);
    watch.serving = true;
}

int wait_for_termination_signal() {
    TerminationWatch& watch = termination_watch();
    std::unique_lock lk(watch.mu);
    if (watch.started) {
        watch.serving = true;
        // The predicate is tested before sleeping, so a signal recorded earlier returns at once.
        // The value is never reset, so a later call returns it again.
        watch.cv.wait(lk, [&] { return watch.signal != 0; });
        const int sig = watch.signal;
        lk.unlock();
        log_received(sig);
        return sig;
    }
    // Without a watch thread, this thread blocks the signals and takes one itself.
    lk.unlock();
    sigset_t set = block_termination_signals();
    int sig = 0;
    if (sigwait(&set, &sig) != 0) {
        log().error("failed to install SIGTERM handler");
        return 0;
    }
    log_received(sig);
    return sig;
}

std::string_view termination_signal_name(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "none";
    }
}

void run_shutdown_sequence(const ShutdownHooks& hooks) {
    // An open file dialog would hold its request past the end.
    platform::abandon_file_dialog();
    log().info("shutdown signal received, draining in-flight extractions...");
    if (hooks.drain_extractions) {
        hooks.drain_extractions(kExtractionDrainLimit);
    } else {
        agent::memory::drain_in_flight_tasks(kExtractionDrainLimit);
    }
    log().info("extractions drained, stopping app sidecars...");
    if (hooks.stop_app_sidecars) hooks.stop_app_sidecars();
    log().info("app sidecars stopped, disconnecting comm plugins...");
    if (hooks.disconnect_comm) hooks.disconnect_comm();
    // Runs even when no disconnect hook is set, so the sequence lasts at least 100 ms.
    std::this_thread::sleep_for(kAfterDisconnectPause);
    log().info("comm plugins disconnected");
}

}  // namespace orvo::server
