#pragma once
// Waiting in a test for a condition another thread makes true.
#include <chrono>
#include <thread>

namespace orvo::test {

// True once `cond` holds, polling every `poll`; false only when it still does
// not after `limit`, a bound no loaded machine reaches.
template <typename F>
bool eventually(F&& cond, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace orvo::test
