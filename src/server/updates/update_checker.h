#pragma once
// The background release checker: a first check 30 s after start, then one
// every hour, until stopped.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvo::server {

class UpdateService;

class UpdateChecker {
public:
    UpdateChecker(std::shared_ptr<UpdateService> service, std::chrono::milliseconds first_delay = std::chrono::seconds(30),
                  std::chrono::milliseconds interval = std::chrono::hours(1));
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    void stop();

private:
    void run(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval);

    std::shared_ptr<UpdateService> service_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvo::server
