#pragma once
// Counting permits with RAII guards. The ceiling (how many permits may be
// out at once) can be lowered at run time, for example after a rate-limit
// answer, and restored later; permits already out are never revoked.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cancellation.h"

namespace orvo::core {

class Semaphore;

class SemaphorePermit {
public:
    SemaphorePermit() = default;
    SemaphorePermit(SemaphorePermit&& o) noexcept : sem_(o.sem_) { o.sem_ = nullptr; }
    SemaphorePermit& operator=(SemaphorePermit&& o) noexcept {
        if (this != &o) {
            release();
            sem_ = o.sem_;
            o.sem_ = nullptr;
        }
        return *this;
    }
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit() { release(); }
    explicit operator bool() const { return sem_ != nullptr; }
    void release();

private:
    friend class Semaphore;
    explicit SemaphorePermit(std::shared_ptr<struct SemaphoreState> s) : sem_(std::move(s)) {}
    std::shared_ptr<struct SemaphoreState> sem_;
};

struct SemaphoreState {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t capacity;
    std::size_t ceiling;
    std::size_t in_use = 0;
    bool closed = false;
};

class Semaphore {
public:
    explicit Semaphore(std::size_t permits);

    SemaphorePermit acquire();
    std::optional<SemaphorePermit> try_acquire();
    std::optional<SemaphorePermit> acquire_for(std::chrono::milliseconds timeout);
    // Nothing when the token is cancelled (or the time-out passes) first.
    std::optional<SemaphorePermit> acquire_until(const CancellationToken& token,
                                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Lowers the number of permits that may be out at once (at least 1).
    void lower_ceiling(std::size_t ceiling);
    // Back to the number the semaphore was made with.
    void restore_ceiling();

    std::size_t capacity() const;
    std::size_t ceiling() const;
    std::size_t in_use() const;
    std::size_t available() const;

private:
    std::optional<SemaphorePermit> acquire_impl(const CancellationToken* token,
                                                std::optional<std::chrono::milliseconds> timeout);
    std::shared_ptr<SemaphoreState> s_;
};

}  // namespace orvo::core
