#include "server/updates/update_checker.h"

#include "server/updates/update_service.h"

namespace orvo::server {

UpdateChecker::UpdateChecker(std::shared_ptr<UpdateService> service, std::chrono::milliseconds first_delay,
                             std::chrono::milliseconds interval)
    : UpdateChecker([service = std::move(service)] { service->check_once(); }, first_delay, interval) {}

UpdateChecker::UpdateChecker(std::function<void()> check, std::chrono::milliseconds first_delay,
                             std::chrono::milliseconds interval)
    : check_(std::move(check)), thread_([this, first_delay, interval] { run(first_delay, interval); }) {}

UpdateChecker::~UpdateChecker() { stop(); }

void UpdateChecker::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void UpdateChecker::run(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval) {
    auto next = std::chrono::steady_clock::now() + first_delay;
    for (;;) {
        {
            std::unique_lock lock(mu_);
            if (cv_.wait_until(lock, next, [this] { return stopping_; })) return;
        }
        check_();
        next += interval;
    }
}

}  // namespace orvo::server
