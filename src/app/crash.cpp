/*
 * Records a failure as one PANIC line on standard error and at the end of the crash log. It has
 * two routes. Uncaught exceptions and fatal() go through record_panic, which builds strings,
 * writes a log event and looks up the path when it runs. Fatal signals use only constant lines and
 * a path that install_crash_hook copied into a static buffer beforehand. Both end in write_all and
 * append_to_crash_log.
 */
#include "app/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "config/data_dir.h"
#include "core/log.h"

namespace orvo::app {

namespace {

const core::Logger& crash_log() {
    static const core::Logger log("orvo");
    return log;
}

constexpr std::string_view kNoMessage = "failure without a message";

// Filled before any handler can run; read by the signal handler.
char g_crash_path[4096] = {};

// write may take fewer bytes than asked, so the loop moves on by what was taken. An interrupted
// call is tried again; on other errors the rest is dropped, as no caller is told.
void write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void append_to_crash_log(const char* path, const char* line, std::size_t len) {
    // An empty path means that no usable one was found; standard error then has the only copy.
    if (path[0] == '\0') return;
    // O_CREAT makes the file but not its folder, so a missing logs folder ends at the next line.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, line, len);
    ::close(fd);
}

std::string crash_log_path() {
    auto dir = config::resolve_data_dir();
    if (!dir) return {};
    return (*dir / "logs" / "orvo-crash.log").string();
}

[[noreturn]] void on_terminate() {
    std::string message(kNoMessage);
    // terminate can also run with no exception in flight; the default message then stays, as it
    // does for an empty what() or a type not derived from std::exception.
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            if (*e.what()) message = e.what();
        } catch (...) {
        }
    }
    record_panic(message, "unknown:0:0");
    core::flush_logs();
    ::_exit(kExitStartupFailed);
}

struct SignalText {
    int sig;
    const char* line;
};

// Prepared texts: the handler formats nothing.
constexpr SignalText kSignalLines[] = {
    {SIGSEGV, "PANIC at unknown:0:0: fatal signal SIGSEGV\n"},
    {SIGBUS, "PANIC at unknown:0:0: fatal signal SIGBUS\n"},
    {SIGFPE, "PANIC at unknown:0:0: fatal signal SIGFPE\n"},
    {SIGILL, "PANIC at unknown:0:0: fatal signal SIGILL\n"},
    {SIGABRT, "PANIC at unknown:0:0: fatal signal SIGABRT\n"},
};

void on_fatal_signal(int sig) {
    for (const auto& s : kSignalLines) {
        if (s.sig == sig) {
            std::size_t len = std::strlen(s.line);
            write_all(STDERR_FILENO, s.line, len);
            append_to_crash_log(g_crash_path, s.line, len);
            break;
        }
    }
    // SA_RESETHAND restored the default action: let the signal end us.
    ::raise(sig);
}

}  // namespace

std::string location_text(const std::source_location& loc) {
    std::string_view file = loc.file_name();
    // "/home/u/orvo/src/app/main.cpp" becomes "src/app/main.cpp"; a path without "/src/" is kept
    // whole.
    if (auto at = file.rfind("/src/"); at != std::string_view::npos) file.remove_prefix(at + 1);
    return std::string(file) + ":" + std::to_string(loc.line()) + ":" + std::to_string(loc.column());
}

std::string crash_line(std::string_view location, std::string_view message) {
    std::string line = "PANIC at ";
    line += location;
    line += ": ";
    line += message.empty() ? kNoMessage : message;
    line += '\n';
    return line;
}

void record_panic(std::string_view message, std::string_view location) {
    if (message.empty()) message = kNoMessage;
    crash_log().error("PANIC: " + std::string(message), {{"location", location}});
    auto line = crash_line(location, message);
    write_all(STDERR_FILENO, line.data(), line.size());
    auto path = crash_log_path();
    append_to_crash_log(path.c_str(), line.data(), line.size());
}

void fatal(std::string_view message, std::source_location loc) {
    record_panic(message, location_text(loc));
    // _exit runs no exit handlers or static destructors, so the log must be flushed before it.
    core::flush_logs();
    ::_exit(kExitStartupFailed);
}

void prepare_thread_for_crash_reports() {
    constexpr std::size_t kSize = 64 * 1024;
    // Kept for the thread's life; threads of this program end with the process.
    auto* mem = new char[kSize];
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kSize;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

void install_crash_hook() {
    auto path = crash_log_path();
    // The terminator must fit too, so the longest path taken has 4095 bytes; a longer one leaves
    // the buffer empty.
    if (path.size() < sizeof g_crash_path) std::memcpy(g_crash_path, path.c_str(), path.size() + 1);
    std::set_terminate(on_terminate);
    prepare_thread_for_crash_reports();
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER keeps the signal unblocked inside its handler, so the raise there takes effect at
    // once. SA_ONSTACK uses the stack prepared above, which sigaltstack sets for the calling
    // thread only.
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    for (const auto& s : kSignalLines) ::sigaction(s.sig, &sa, nullptr);
}

}  // namespace orvo::app
