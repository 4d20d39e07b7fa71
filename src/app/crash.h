#pragma once
// The crash hook: every unhandled failure of any thread is recorded as the
// log event "PANIC: {}" with its `location`, as the line
// "PANIC at {location}: {message}" on standard error and appended to
// logs/orvo-crash.log in the data directory (when that folder exists).
#include <source_location>
#include <string>
#include <string_view>

namespace orvo::app {

inline constexpr int kExitStartupFailed = 101;

// Installs the terminate handler (uncaught exceptions, on any thread: the
// failure is recorded and the process ends with status 101) and the
// fatal-signal handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: the line
// is written with async-signal-safe calls, then the signal takes its
// default course). Call once, after logging started, before other threads.
void install_crash_hook();

// Gives the calling thread its own signal stack, so that a stack overflow
// is still reported. install_crash_hook does this for the main thread.
void prepare_thread_for_crash_reports();

// "src/app/main.cpp:12:5"
std::string location_text(const std::source_location& loc);
// "PANIC at {location}: {message}\n"
std::string crash_line(std::string_view location, std::string_view message);

// Records one failure in the three places.
void record_panic(std::string_view message, std::string_view location);

// Records `message` at the caller's location, flushes the log and ends the
// process with status 101.
[[noreturn]] void fatal(std::string_view message, std::source_location loc = std::source_location::current());

}  // namespace orvo::app
