#pragma once
// The table of tool calls waiting for the user's decision, and the wait a
// run's approval gate makes on it.
//
// Each request gets a fresh random id (a UUID), never the model's call id:
// two runs whose models both number their calls "call_0" wait apart, and an
// answer reaches exactly the prompt the user saw. An entry records the run
// and the session key it belongs to; it is removed by whoever answers it, or
// by its waiter when the run is cancelled or the waiter goes away.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run_events.h"
#include "ai/provider.h"
#include "core/cancellation.h"
#include "core/oneshot.h"

namespace orvo::agent {

// What the wait gives when nobody approved: the run was cancelled, or the
// entry was dropped without an answer.
inline constexpr std::string_view kApprovalDeny = "deny";

class PendingApprovals : public std::enable_shared_from_this<PendingApprovals> {
public:
    enum class AnswerOutcome {
        answered,       // the entry was removed and the decision handed over
        unknown,        // no entry under the id (never asked, answered, gone)
        wrong_session,  // the entry belongs to another session: left alone
    };

    // One registered request. Destroying it removes its entry if nobody
    // answered it yet.
    class Ticket {
    public:
        Ticket(Ticket&&) noexcept = default;
        Ticket& operator=(Ticket&&) noexcept = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

        const std::string& request_id() const { return request_id_; }

        // Blocks until the answer or the cancellation of `cancel`. An answer
        // given before the wait started is kept. Cancellation removes the
        // entry and gives "deny", as does an entry dropped unanswered.
        std::string wait(const core::CancellationToken& cancel);

    private:
        friend class PendingApprovals;
        Ticket(std::shared_ptr<PendingApprovals> table, std::string id, core::OneshotReceiver<std::string> rx)
            : table_(std::move(table)), request_id_(std::move(id)), rx_(std::move(rx)) {}

        std::shared_ptr<PendingApprovals> table_;
        std::string request_id_;
        core::OneshotReceiver<std::string> rx_;
    };

    struct EntryInfo {
        std::string run_id;
        std::string session_key;
    };

    static std::shared_ptr<PendingApprovals> create();

    // Registers a request of `run_id` in `session_key` under a fresh id.
    Ticket open(std::string run_id, std::string session_key);

    // Removes the entry of `request_id` and hands it `decision`. With a
    // session key, an entry of another session is refused and kept.
    AnswerOutcome answer(std::string_view request_id, std::optional<std::string_view> session_key,
                         std::string decision);

    std::optional<EntryInfo> find(std::string_view request_id) const;
    // The ids of the requests of `run_id` still waiting.
    std::vector<std::string> requests_of_run(std::string_view run_id) const;
    std::size_t size() const;

private:
    PendingApprovals() = default;
    void remove(std::string_view request_id);

    struct Entry {
        EntryInfo info;
        core::OneshotSender<std::string> sender;
    };
    mutable std::mutex mu_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The gate of an MCP server tool's approval.
inline constexpr std::string_view mcp_approval_gate = "mcp";

// Who waits, for the log and the entry.
struct ApprovalWaiter {
    std::string session_id;   // the run's session id
    std::string session_key;  // the session key the request belongs to
    std::string run_id;
    std::string gate;  // the category, the gate a tool's rules name, or mcp_approval_gate
};

// Registers the call's request, announces it as an ApprovalRequest event
// (dropped when nobody relays the run's events) and waits for the decision
// with no time limit. Gives the answer text unchanged, or "deny" on
// cancellation. Never fails.
std::string wait_for_tool_approval(const ApprovalWaiter& who, PendingApprovals& table,
                                   const RunEventSenderHandle& events, const core::CancellationToken& cancel,
                                   const ai::ToolCall& call);

}  // namespace orvo::agent
