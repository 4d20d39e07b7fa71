// A program held in its start-up: as the real program, it blocks the
// termination signals and takes them in a thread of its own, then runs the
// start-up table's rows up to the child guard's; it starts a child (sleep)
// held by the guard, prints "child <pid>", and waits as a step waiting on a
// peer that never answers.
//
// Given "serving <file>", it is a server that listens and still has work
// to do: it keeps the termination signals for the ordered shutdown, prints
// "serving", waits until <file> exists, then waits for the signal and
// prints "ordered shutdown after <signal name>".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/process.h"
#include "qapp/child_guard.h"
#include "server/startup/shutdown.h"
#include "server/startup/startup_steps.h"

int main(int argc, char** argv) {
    orvo::server::block_termination_signals();
    orvo::server::watch_termination_signals();
    if (argc == 3 && std::strcmp(argv[1], "serving") == 0) {
        orvo::server::keep_termination_signals_for_shutdown();
        std::printf("serving\n");
        std::fflush(stdout);
        while (!std::filesystem::exists(argv[2])) ::usleep(10'000);
        const int sig = orvo::server::wait_for_termination_signal();
        std::printf("ordered shutdown after %s\n", std::string(orvo::server::termination_signal_name(sig)).c_str());
        return 0;
    }
    orvo::server::StartupContext ctx;
    for (const auto& row : orvo::server::startup_steps()) {
        if (row.number == 4 && row.run) (void)row.run(ctx);
    }
    auto child = orvo::core::spawn_process({.program = "/bin/sleep", .args = {"61"}, .env = {}});
    if (!child) return 2;
    orvo::qapp::PluginChildRegistration held(child->pid());
    std::printf("child %d\n", static_cast<int>(child->pid()));
    std::fflush(stdout);
    while (true) ::pause();
}
