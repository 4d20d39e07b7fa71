#pragma once
// A shared handle that start-up puts in place once the object behind it
// exists; empty until then. A read only copies the handle out.
#include <memory>
#include <mutex>

namespace orvo::tools {

template <class T>
class HandleSlot {
public:
    void set(std::shared_ptr<T> value) {
        std::lock_guard lk(mu_);
        value_ = std::move(value);
    }
    // Lets the object go (at shutdown, so that nothing it holds keeps the
    // holders of the slot alive).
    void clear() { set(nullptr); }
    std::shared_ptr<T> get() const {
        std::lock_guard lk(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<T> value_;
};

}  // namespace orvo::tools
