#pragma once
// Workflows started by events: the agents' subscriptions (an exact source or
// a "prefix.*" pattern), and the dispatcher that reads the tool event bus and
// starts the inline run of every subscribed binding, the event in its
// inputs. An event that has passed through more than a few runs (a binding
// re-emitting what it listens to) is dropped.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "core/runtime.h"
#include "tools/events.h"

namespace orvo::workflow {

struct EventSubscription {
    std::string source_pattern;
    std::string agent_id;
    std::string binding_name;
    std::optional<std::string> definition;  // the binding's inline definition text
    std::optional<std::string> emit_source;
    core::JsonValue inputs;
};

class EventSubscriptionTable {
public:
    // Replaces the record of the same agent, binding and pattern (the new one
    // goes to the end).
    void subscribe(EventSubscription subscription);
    void unsubscribe_agent(std::string_view agent_id);
    // The records matching `source`, in registration order.
    std::vector<EventSubscription> matching(std::string_view source) const;

private:
    mutable std::shared_mutex mu_;
    std::vector<EventSubscription> records_;
};

// The most runs an event may pass through; deeper events are dropped.
inline constexpr std::uint32_t event_hop_limit = 4;

struct InlineRunRequest {
    std::string definition;
    core::JsonValue inputs;
    std::string trigger_type;
    std::string trigger_detail;
    std::string agent_id;
    std::optional<std::string> emit_source;
};

// Creates and starts the run (it goes on in the background); the run id or
// an error text.
using InlineRunStarter = std::function<std::expected<std::string, std::string>(InlineRunRequest)>;

bool source_matches(std::string_view pattern, std::string_view source);

// Sets "_event_source", "_event_payload", "_event_origin" and "_event_depth"
// on object inputs; other inputs stay as they are.
void add_event_context(nlohmann::json& inputs, std::string_view source, nlohmann::json payload,
                       std::string_view origin, std::uint32_t depth);

// An object payload of 8000 bytes or more keeps its small members and the
// mail addressing headers only.
nlohmann::json compact_event_payload(const nlohmann::json& payload);

// Starts the runs of one event, one after another in table order.
void dispatch_event(const EventSubscriptionTable& table, const tools::ToolEvent& event,
                    const InlineRunStarter& start);

// Reads the bus until it closes.
core::JoinHandle<void> start_event_dispatcher(std::shared_ptr<const EventSubscriptionTable> table,
                                              tools::ToolEventReceiver events, InlineRunStarter start);

// The depth an emit from a run with these inputs stamps on its events.
std::uint32_t emit_depth_for(const nlohmann::json& inputs);

}  // namespace orvo::workflow
