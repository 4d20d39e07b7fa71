#pragma once
// The background update checker: a first check 30 s after start (the
// release feed; the cloud's bot status waits 120 s), then one every hour,
// until stopped.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvo::server {

class UpdateService;

class UpdateChecker {
public:
    UpdateChecker(std::shared_ptr<UpdateService> service, std::chrono::milliseconds first_delay = std::chrono::seconds(30),
                  std::chrono::milliseconds interval = std::chrono::hours(1));
    // Any check, `check` called on the checker's own thread.
    UpdateChecker(std::function<void()> check, std::chrono::milliseconds first_delay,
                  std::chrono::milliseconds interval);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    void stop();

private:
    void run(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval);

    std::function<void()> check_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvo::server
