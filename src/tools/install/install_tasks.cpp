#include "tools/install/install_tasks.h"

#include "core/runtime.h"

namespace orvo::tools {

std::shared_ptr<InstallTasks> InstallTasks::create() { return std::shared_ptr<InstallTasks>(new InstallTasks()); }

bool InstallTasks::start(std::string name, std::function<void(const core::CancellationToken&)> work) {
    {
        std::lock_guard lock(mu_);
        // Checked under the lock stop() takes to wait: a task counted here
        // is one stop() waits for.
        if (token_.is_cancelled()) return false;
        ++running_;
    }
    core::spawn(
        [self = shared_from_this(), work = std::move(work)] {
            struct Done {
                InstallTasks* tasks;
                ~Done() { tasks->finished(); }
            } done{self.get()};
            work(self->token_);
        },
        std::move(name));
    return true;
}

void InstallTasks::finished() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
}

void InstallTasks::stop() {
    token_.cancel();
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

void run_in_background(const InstallServices& services, std::string name,
                       std::function<void(const InstallServices&)> work) {
    if (!services.background) {
        core::spawn([services, work = std::move(work)] { work(services); }, std::move(name));
        return;
    }
    services.background->start(std::move(name),
                               [services, work = std::move(work)](const core::CancellationToken& token) {
                                   InstallServices mine = services;
                                   mine.cancel = token;
                                   work(mine);
                               });
}

}  // namespace orvo::tools
