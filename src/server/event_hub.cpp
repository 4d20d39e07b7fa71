/*
 * Sends events to the hub's current receivers and writes an event as the JSON text of an object
 * with data and type.
 */
#include "server/event_hub.h"

namespace orvo::server {

std::size_t EventHub::broadcast_event(std::string type, nlohmann::json data) {
    if (tx_.receiver_count() == 0) return 0;
    return tx_.send(std::make_shared<const HubEvent>(HubEvent{std::move(type), std::move(data)}));
}

// The sink owns a share of the hub, so the hub outlives it.
EventSink EventHub::event_sink(std::shared_ptr<EventHub> hub) {
    return [hub = std::move(hub)](std::string type, nlohmann::json data) {
        hub->broadcast_event(std::move(type), std::move(data));
    };
}

std::string hub_frame(const HubEvent& event) {
    nlohmann::json frame = nlohmann::json::object();
    frame["data"] = event.data;
    frame["type"] = event.type;
    return frame.dump();
}

}  // namespace orvo::server
