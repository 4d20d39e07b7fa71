#pragma once
// The shutdown sequence: what the server tidies up, in order, between the
// termination signal and the moment the listener stops accepting.
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>

namespace orvo::server {

// The work of each stage belongs to the service that owns it; an empty
// function is a stage with nothing to do in this build.
struct ShutdownHooks {
    // Waits, at most the given time in all, for the memory extractions in
    // flight (logging its own lines). Empty: the memory's own drain of its
    // in-flight tasks.
    std::function<void(std::chrono::milliseconds)> drain_extractions;
    // Stops every app sidecar and withdraws its tools and skills.
    std::function<void()> stop_app_sidecars;
    // Disconnects every cloud transport.
    std::function<void()> disconnect_comm;
};

inline constexpr std::chrono::milliseconds kExtractionDrainLimit{10'000};
inline constexpr std::chrono::milliseconds kAfterDisconnectPause{100};

// SIGTERM, SIGINT and SIGHUP, blocked in the calling thread: call it before
// any other thread starts, so that every thread inherits the mask and the
// signals are only ever taken by wait_for_termination_signal.
sigset_t block_termination_signals();

// Takes the termination signals in a thread of its own from now on (call
// it after block_termination_signals, before the start-up's steps): one
// that comes before keep_termination_signals_for_shutdown or
// wait_for_termination_signal ends the program at once with status 0,
// whatever step the start-up is in; later ones go to
// wait_for_termination_signal.
void watch_termination_signals();

// From now on a termination signal that thread takes is kept for
// wait_for_termination_signal, the ordered shutdown, instead of ending the
// program: called once the server listens, before work that may still take
// a while there (a signal that comes meanwhile is the wait's at once).
void keep_termination_signals_for_shutdown();

// What a termination signal taken by that thread during the start-up does
// before the program ends (given the signal's name, "SIGTERM", ...): the
// ordered shutdown is not there yet to end what the steps started. Replaces
// what an earlier call set.
void on_termination_during_startup(std::function<void(std::string_view signal_name)> action);

// Waits for SIGTERM, SIGINT or SIGHUP and logs "received SIGTERM",
// "received Ctrl+C" or "received SIGHUP"; the signal taken. Fails (returns
// 0) when the signals cannot be waited for.
int wait_for_termination_signal();

// "SIGTERM", "SIGINT", "SIGHUP"; "none" for 0 (a shutdown the caller asked
// for without a signal).
std::string_view termination_signal_name(int sig);

// Runs the stages in order with their log lines; never fails.
void run_shutdown_sequence(const ShutdownHooks& hooks);

}  // namespace orvo::server
