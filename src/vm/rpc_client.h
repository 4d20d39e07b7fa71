#pragma once
// The one way the host asks the guest daemon for something: each request
// gets the next id, is written as one JSON text ("method", "id", "params" in
// that order, the params' members sorted) and put on the outbound queue,
// and its caller waits for the reply with that id or for a deadline.
//
// The guest link takes the queue's other end; without one every request
// fails at once with GuestNotConnected. The link hands each line it reads
// back through accept(), and drop_pending() when it stops.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/channel.h"
#include "core/json_value.h"
#include "core/oneshot.h"
#include "vm/guest_line.h"
#include "vm/vm_records.h"

namespace orvo::vm {

inline constexpr std::uint64_t kRpcDefaultTimeoutSecs = 30;
inline constexpr std::uint64_t kCopyOutTimeoutSecs = 120;

struct SpawnParams {
    std::string id;
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<std::uint64_t> timeout_secs;
    std::vector<std::string> allowed_domains;  // left out when empty
    bool one_shot = true;
};

// {"id","name","command","args",["cwd"],["env"],["timeout_secs"],["allowed_domains"],"one_shot"}
nlohmann::json spawn_params_json(const SpawnParams& p);

// A "spawn" result: {"process_id": text} (other members ignored) or
// [text]; anything else is the Json error with the reader's text.
std::expected<std::string, VmError> read_spawn_result(const nlohmann::json& result);

// The request text for (method, id, params).
std::string request_text(std::string_view method, std::uint64_t id, const core::OptionalJson& params);

class RpcClient {
public:
    // The queue's receiving end and the client; the receiver is for a link
    // (drop it and every request fails with GuestNotConnected).
    static std::pair<std::shared_ptr<RpcClient>, core::Receiver<std::string>> create(
        core::Sender<VmEvent> notifications);

    std::expected<core::JsonValue, VmError> request(std::string_view method, core::OptionalJson params,
                                                    std::uint64_t timeout_secs) const;
    // request() with the default time-out.
    std::expected<core::JsonValue, VmError> call(std::string_view method, core::OptionalJson params) const;
    std::expected<std::string, VmError> spawn(const SpawnParams& params) const;
    std::expected<void, VmError> kill(std::string_view process_id, std::string_view signal) const;

    // For the link: a reply fills its request's slot (one nobody waits for
    // any more is dropped); a notification goes to the event channel.
    void accept(GuestMessage message) const;
    // For the link when it stops: every waiting request ends with
    // GuestNotConnected.
    void drop_pending() const;

    std::size_t pending_count() const;

    explicit RpcClient(core::Sender<std::string> outbound, core::Sender<VmEvent> notifications)
        : outbound_(std::move(outbound)), notifications_(std::move(notifications)) {}

private:
    struct Pending {
        std::string method;
        core::OneshotSender<RpcReply> slot;
    };
    void remove(std::uint64_t id) const;

    core::Sender<std::string> outbound_;
    core::Sender<VmEvent> notifications_;
    mutable std::mutex mu_;
    mutable std::map<std::uint64_t, Pending> pending_;
    mutable std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace orvo::vm
