#pragma once
// Two bounds on an agent's binding runs. The permits: at most a fixed
// number of one binding's runs execute at once, the others wait for a turn
// (or for their cancel). The failure counts: a binding that keeps failing
// on its own triggers tells its owner once, at its second failure in a
// row, and again only after a completed run; a run started by hand tells
// the owner every time.
//
//   auto permit = permits->acquire(token);   // none: cancelled while waiting
//   if (counts.should_notify(agent, binding, trigger)) notify(...);
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/cancellation.h"

namespace orvo::server {

inline constexpr std::size_t k_binding_run_permits = 100;

class BindingPermits : public std::enable_shared_from_this<BindingPermits> {
public:
    // Given back when destroyed.
    class Permit {
    public:
        Permit() = default;
        explicit Permit(std::shared_ptr<BindingPermits> owner) : owner_(std::move(owner)) {}
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                release();
                owner_ = std::move(o.owner_);
            }
            return *this;
        }
        ~Permit() { release(); }

    private:
        void release();
        std::shared_ptr<BindingPermits> owner_;
    };

    static std::shared_ptr<BindingPermits> create(std::size_t permits);

    // Waits for a permit; none when `cancel` fires first.
    std::optional<Permit> acquire(const core::CancellationToken& cancel);
    std::size_t waiting() const;
    std::size_t available() const;

private:
    explicit BindingPermits(std::size_t permits) : available_(permits) {}
    void release();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::size_t available_;
    std::size_t waiting_ = 0;
};

// The permits of every binding by its key "agent:{agent}:{binding}"; an
// entry, once made, stays.
class BindingPermitTable {
public:
    explicit BindingPermitTable(std::size_t permits = k_binding_run_permits) : permits_(permits) {}
    std::shared_ptr<BindingPermits> of(std::string_view agent_id, std::string_view binding_name);

private:
    const std::size_t permits_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<BindingPermits>, std::less<>> table_;
};

class BindingFailureCounts {
public:
    // Counts the failure (a "manual" run's is not counted); true when the
    // owner is to be told of it.
    bool should_notify(const std::string& agent_id, const std::string& binding_name, std::string_view trigger_type);
    // A completed run starts the count again.
    void reset(const std::string& agent_id, const std::string& binding_name);

private:
    std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::size_t> counts_;
};

}  // namespace orvo::server
