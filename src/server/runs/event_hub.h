#pragma once
// The client event hub: one broadcast channel of HubEvent values that every
// interface socket forwards to its client. Any thread may send; a send never
// waits. A receiver that falls more than `kHubCapacity` events behind skips
// what it missed and goes on with the oldest event still held.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/broadcast.h"
#include "core/json_value.h"

namespace orvo::server {

inline constexpr std::size_t kHubCapacity = 256;

struct HubEvent {
    std::string type;
    core::JsonValue data;
    // The client frame text (hub_frame), built once when the event is
    // broadcast and shared by every socket that forwards it.
    std::shared_ptr<const std::string> frame;
};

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
    std::size_t receiver_count() const { return tx_.receiver_count(); }
    // Every receiver sees the end once it has taken what is held.
    void close() { tx_.close(); }

    // A callable that broadcasts on this hub (holds the hub alive).
    static EventSink event_sink(std::shared_ptr<EventHub> hub);

private:
    core::Broadcast<HubEventPtr> tx_;
};

// The text frame a client gets for an event: {"data": ..., "type": ...}.
std::string hub_frame(const HubEvent& event);
// The same text, shared: the one built at broadcast when there is one.
std::shared_ptr<const std::string> shared_hub_frame(const HubEvent& event);

}  // namespace orvo::server
