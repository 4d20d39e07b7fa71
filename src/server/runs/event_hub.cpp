#include <nlohmann/json.hpp>

#include "server/runs/event_hub.h"

namespace orvo::server {

bool ends_turn(std::string_view type) {
    return type == "chat_complete" || type == "chat_error" || type == "chat_cancelled";
}

std::size_t EventHub::broadcast_event(std::string type, nlohmann::json data) {
    if (tx_.receiver_count() == 0) return 0;
    auto event = std::make_shared<HubEvent>(HubEvent{std::move(type), std::move(data), nullptr});
    event->frame = std::make_shared<const std::string>(hub_frame(*event));
    std::lock_guard lk(mu_);
    event->seq = next_seq_++;
    if (ends_turn(event->type)) {
        // A lagged client is given the kept end's frame only: the copy kept
        // holds the frame text and no second copy of the data, which would
        // double what thousands of kept ends weigh.
        turn_ends_.push_back(std::make_shared<const HubEvent>(HubEvent{event->type, {}, event->frame, event->seq}));
        if (turn_ends_.size() > kTurnEndCapacity) turn_ends_.pop_front();
    }
    return tx_.send(std::move(event));
}

EventHub::Subscription EventHub::subscribe_in_order() {
    std::lock_guard lk(mu_);
    return Subscription{tx_.subscribe(), next_seq_};
}

std::vector<HubEventPtr> EventHub::turn_ends_between(std::uint64_t from, std::uint64_t to) const {
    std::vector<HubEventPtr> out;
    std::lock_guard lk(mu_);
    for (const auto& e : turn_ends_) {
        if (e->seq >= from && e->seq < to) out.push_back(e);
    }
    return out;
}

EventSink EventHub::event_sink(std::shared_ptr<EventHub> hub) {
    return [hub = std::move(hub)](std::string type, nlohmann::json data) {
        hub->broadcast_event(std::move(type), std::move(data));
    };
}

std::string hub_frame(const HubEvent& event) {
    // The text of {"data": ..., "type": ...} with its members in key order,
    // written without copying the event's data into a frame object first.
    std::string text = R"({"data":)";
    text += event.data->dump();
    text += R"(,"type":)";
    text += nlohmann::json(event.type).dump();
    text += '}';
    return text;
}

std::shared_ptr<const std::string> shared_hub_frame(const HubEvent& event) {
    if (event.frame) return event.frame;
    return std::make_shared<const std::string>(hub_frame(event));
}

}  // namespace orvo::server
