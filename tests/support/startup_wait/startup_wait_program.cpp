// A program held in its start-up: as the real program, it blocks the
// termination signals and takes them in a thread of its own, then runs the
// start-up table's rows up to the child guard's; it starts a child (sleep)
// held by the guard, prints "child <pid>", and waits as a step waiting on a
// peer that never answers.
#include <unistd.h>

#include <cstdio>

#include "core/process.h"
#include "qapp/child_guard.h"
#include "server/startup/shutdown.h"
#include "server/startup/startup_steps.h"

int main() {
    orvo::server::block_termination_signals();
    orvo::server::watch_termination_signals();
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
