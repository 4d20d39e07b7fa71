#pragma once
// The client event hub: one broadcast channel of HubEvent values that every
// interface socket forwards to its client. Any thread may send; a send never
// waits. A receiver that falls more than `kHubCapacity` events behind skips
// what it missed and goes on with the oldest event still held; the events
// that end a turn are kept apart as well, so that a client that lagged
// still learns that each of its turns ended.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/broadcast.h"
#include "core/json_value.h"

namespace orvo::server {

inline constexpr std::size_t kHubCapacity = 256;
// How many turn-ending events the hub keeps for receivers that lagged. A
// receiver needs them only once it fell `kHubCapacity` events behind, and
// each turn sends several events besides its end: a thousand ends cover a
// lag of thousands of events. Every one kept stays in memory for good once
// the program has run that many turns.
inline constexpr std::size_t kTurnEndCapacity = 1024;

struct HubEvent {
    std::string type;
    core::JsonValue data;
    // The client frame text (hub_frame), built once when the event is
    // broadcast and shared by every socket that forwards it.
    std::shared_ptr<const std::string> frame;
    // The event's place in the hub's order (from 1).
    std::uint64_t seq = 0;
};

// "chat_complete", "chat_error" and "chat_cancelled": the frames a client
// waits for to know that a turn is over.
bool ends_turn(std::string_view type);

using HubEventPtr = std::shared_ptr<const HubEvent>;
using HubReceiver = core::BroadcastReceiver<HubEventPtr>;

// Something that takes (type, data) and puts it on the hub.
using EventSink = std::function<void(std::string type, nlohmann::json data)>;

class EventHub {
public:
    explicit EventHub(std::size_t capacity = kHubCapacity) : tx_(capacity) {}

    // Dropped when nobody is subscribed; gives the receivers that will see it.
    std::size_t broadcast_event(std::string type, nlohmann::json data);
    // A receiver that starts at the next event sent.
    HubReceiver subscribe() { return tx_.subscribe(); }
    // The same, with the seq of the first event it will see.
    struct Subscription {
        HubReceiver rx;
        std::uint64_t next_seq;
    };
    Subscription subscribe_in_order();
    // The turn-ending events with `from` <= seq < `to` still kept, in order:
    // their type, seq and frame (their data is not kept).
    std::vector<HubEventPtr> turn_ends_between(std::uint64_t from, std::uint64_t to) const;
    std::size_t receiver_count() const { return tx_.receiver_count(); }
    // Every receiver sees the end once it has taken what is held.
    void close() { tx_.close(); }

    // A callable that broadcasts on this hub (holds the hub alive).
    static EventSink event_sink(std::shared_ptr<EventHub> hub);

private:
    core::Broadcast<HubEventPtr> tx_;
    // Orders the sends: seq follows the ring's order.
    mutable std::mutex mu_;
    std::uint64_t next_seq_ = 1;
    std::deque<HubEventPtr> turn_ends_;
};

// The text frame a client gets for an event: {"data": ..., "type": ...}.
std::string hub_frame(const HubEvent& event);
// The same text, shared: the one built at broadcast when there is one.
std::shared_ptr<const std::string> shared_hub_frame(const HubEvent& event);

}  // namespace orvo::server
