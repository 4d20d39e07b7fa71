#pragma once
// The replies a channel bridge owes for the operations handed to it: each
// operation waits under its request id until the bridge reports the
// plugin's "op_result" line for it, drops it (the bridge ended), or the
// waiter gives up.
//
//   auto waiter = replies->expect(req_id);     // before the operation is sent
//   bridge.send(op);
//   auto outcome = waiter->wait_for(30s, ctx.cancel);
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/cancellation.h"

namespace orvo::tools::plugin {

struct ChannelOpOutcome {
    bool ok = false;
    std::optional<std::string> error;
};

class ChannelReplies : public std::enable_shared_from_this<ChannelReplies> {
public:
    class Waiter {
    public:
        enum class End { replied, dropped, timed_out, cancelled };
        struct Result {
            End end = End::timed_out;
            ChannelOpOutcome outcome;
        };
        // Waits at most `limit`; the entry leaves the map whatever the end.
        Result wait_for(std::chrono::milliseconds limit, const core::CancellationToken& cancel);
        ~Waiter();

    private:
        friend class ChannelReplies;
        std::weak_ptr<ChannelReplies> owner_;
        std::string req_id_;
        std::mutex mu_;
        std::condition_variable cv_;
        std::optional<ChannelOpOutcome> outcome_;
        bool dropped_ = false;
    };

    static std::shared_ptr<ChannelReplies> create() { return std::shared_ptr<ChannelReplies>(new ChannelReplies); }

    // Registers `req_id` (an earlier waiter of the same id is dropped).
    std::shared_ptr<Waiter> expect(const std::string& req_id);
    // The bridge's report for `req_id`; false when nobody waits for it.
    bool resolve(const std::string& req_id, ChannelOpOutcome outcome);
    // The bridge ended: every waiter learns its request was dropped.
    void drop_all();
    std::size_t pending() const;

private:
    ChannelReplies() = default;
    void forget(const std::string& req_id, const Waiter* waiter);
    mutable std::mutex mu_;
    std::map<std::string, std::weak_ptr<Waiter>> waiting_;
};

}  // namespace orvo::tools::plugin
