#pragma once
// The background work installs leave behind (the dependency cascades, the
// Kinn registrations), under one token: a shutdown cancels it and waits
// for every task to end, and nothing starts after that.
//
//   auto tasks = tools::InstallTasks::create();
//   tasks->start("agent dependencies", [](const core::CancellationToken& token) { ... });
//   tasks->stop();  // at shutdown
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/cancellation.h"
#include "tools/install/code_installer.h"

namespace orvo::tools {

class InstallTasks : public std::enable_shared_from_this<InstallTasks> {
public:
    static std::shared_ptr<InstallTasks> create();

    // `work` on a task of its own with the token stop() cancels; false
    // (and `work` not run) once stopping.
    bool start(std::string name, std::function<void(const core::CancellationToken&)> work);

    // Whether stop() was called.
    bool stopping() const { return token_.is_cancelled(); }

    // Cancels the token, then waits for every started task to end.
    void stop();

private:
    InstallTasks() = default;
    void finished();

    core::CancellationToken token_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// `work` in the background with the services it got, their `cancel` the
// background's token; without services.background a detached task that
// nothing cancels.
void run_in_background(const InstallServices& services, std::string name,
                       std::function<void(const InstallServices&)> work);

}  // namespace orvo::tools
