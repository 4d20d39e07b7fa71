#pragma once
// A value behind a plain mutex, for short sections only.
#include <mutex>

namespace orvo::server {

template <typename T>
struct Locked {
    mutable std::mutex mu;
    T value{};
};

}  // namespace orvo::server
