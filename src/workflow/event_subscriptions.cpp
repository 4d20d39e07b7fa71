/*
 * Keeps the subscription table and turns bus events into inline runs. The dispatcher task takes
 * events one at a time; dispatch_event asks the table for the matching records, adds the event to
 * a copy of each record's inputs and hands the request to the starter. The depth written into
 * those inputs is what emit_depth_for later reads and raises, which is how a chain of runs
 * triggering each other reaches the hop limit.
 */
#include "workflow/event_subscriptions.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"

namespace orvo::workflow {

namespace {

const core::Logger& events_log() {
    static const core::Logger log("orvo_workflow::events");
    return log;
}

}  // namespace

void EventSubscriptionTable::subscribe(EventSubscription s) {
    std::unique_lock lock(mu_);
    // Erasing and appending happen under one exclusive lock, so a reader sees the old record or
    // the new one, never both or neither.
    std::erase_if(records_, [&](const EventSubscription& r) {
        return r.agent_id == s.agent_id && r.binding_name == s.binding_name && r.source_pattern == s.source_pattern;
    });
    records_.push_back(std::move(s));
}

void EventSubscriptionTable::unsubscribe_agent(std::string_view agent_id) {
    std::unique_lock lock(mu_);
    std::erase_if(records_, [&](const EventSubscription& r) { return r.agent_id == agent_id; });
}

// Returns copies, so dispatch_event holds no lock while it starts runs and later table changes
// cannot disturb its loop.
std::vector<EventSubscription> EventSubscriptionTable::matching(std::string_view source) const {
    std::shared_lock lock(mu_);
    std::vector<EventSubscription> out;
    for (const auto& r : records_)
        if (source_matches(r.source_pattern, source)) out.push_back(r);
    return out;
}

bool source_matches(std::string_view pattern, std::string_view source) {
    if (pattern == source) return true;
    if (pattern.size() < 2 || !pattern.ends_with(".*")) return false;
    std::string_view prefix = pattern.substr(0, pattern.size() - 2);
    // "mail.*" matches "mail.new" and "mail.new.x", but not "mail" or "mailbox.new". The size test
    // must come first, as it keeps the index inside source.
    return source.size() > prefix.size() && source.starts_with(prefix) && source[prefix.size()] == '.';
}

void add_event_context(nlohmann::json& inputs, std::string_view source, nlohmann::json payload,
                       std::string_view origin, std::uint32_t depth) {
    // Assigning by key would turn null inputs into an object and throw on an array or a scalar.
    if (!inputs.is_object()) return;
    inputs["_event_source"] = source;
    inputs["_event_payload"] = std::move(payload);
    inputs["_event_origin"] = origin;
    inputs["_event_depth"] = depth;
}

nlohmann::json compact_event_payload(const nlohmann::json& payload) {
    if (!payload.is_object()) return payload;
    // Measures the serialized text in bytes: 7999 passes unchanged, 8000 is cut down.
    if (payload.dump().size() < 8000) return payload;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : payload.items()) {
        // Nested objects go whatever their size and arrays go from 21 elements; strings and
        // numbers stay.
        if (v.is_object() || (v.is_array() && v.size() > 20)) continue;
        out[k] = v;
    }
    // The loop above drops a nested "payload" object, so its headers are read from the original. A
    // header named "Reply-To" ends up as top-level "reply-to", replacing a member of that name; of
    // repeated headers the last wins.
    auto inner = payload.find("payload");
    if (inner != payload.end() && inner->is_object()) {
        auto headers = inner->find("headers");
        if (headers != inner->end() && headers->is_array()) {
            static constexpr std::string_view kept[] = {"to", "cc", "from", "date", "subject", "reply-to"};
            for (const auto& h : *headers) {
                if (!h.is_object()) continue;
                auto name = h.find("name");
                auto value = h.find("value");
                if (name == h.end() || value == h.end() || !name->is_string() || !value->is_string()) continue;
                std::string lower = core::lowercase_unicode(name->get_ref<const std::string&>());
                for (auto k : kept)
                    if (lower == k) out[lower] = *value;
            }
        }
    }
    return out;
}

std::uint32_t emit_depth_for(const nlohmann::json& inputs) {
    std::uint32_t depth = 0;
    if (inputs.is_object()) {
        auto it = inputs.find("_event_depth");
        // Missing, negative or non-integer depths count as 0, giving 1 for the first emit.
        // Clamping to 5 before the narrowing cast keeps a huge value from wrapping to a small one;
        // the result is then 6, still over the limit.
        if (it != inputs.end() && it->is_number_unsigned())
            depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), event_hop_limit + 1));
    }
    return depth + 1;
}

void dispatch_event(const EventSubscriptionTable& table, const tools::ToolEvent& event,
                    const InlineRunStarter& start) {
    // An event of depth 4 still starts runs; depth 5 is dropped for all subscribers.
    if (event.depth > event_hop_limit) {
        events_log().warn("event dropped at the hop limit",
                          {{"event_source", event.source}, {"depth", event.depth}, {"limit", event_hop_limit}});
        return;
    }
    for (const auto& sub : table.matching(event.source)) {
        nlohmann::json inputs = *sub.inputs;
        add_event_context(inputs, event.source, compact_event_payload(*event.payload), event.origin, event.depth);
        // Skips this record only; a failed start below is likewise logged and the loop goes on.
        if (!sub.definition) {
            events_log().warn("event subscription has no inline definition, skipping",
                              {{"agent", sub.agent_id}, {"binding", sub.binding_name}, {"event_source", event.source}});
            continue;
        }
        InlineRunRequest req{*sub.definition, std::move(inputs), "event", sub.binding_name + ":" + event.source,
                             sub.agent_id, sub.emit_source};
        auto started = start(std::move(req));
        if (started)
            events_log().info("event triggered inline workflow run", {{"agent", sub.agent_id},
                                                                      {"binding", sub.binding_name},
                                                                      {"run_id", *started},
                                                                      {"event_source", event.source}});
        else
            events_log().warn("failed to trigger inline workflow from event", {{"agent", sub.agent_id},
                                                                               {"binding", sub.binding_name},
                                                                               {"event_source", event.source},
                                                                               {"error", started.error()}});
    }
}

core::JoinHandle<void> start_event_dispatcher(std::shared_ptr<const EventSubscriptionTable> table,
                                              tools::ToolEventReceiver events, InlineRunStarter start) {
    // The closure shares ownership of the table, so it lives as long as the task. An empty recv()
    // ends the loop.
    return core::spawn(
        [table = std::move(table), events = std::move(events), start = std::move(start)] {
            while (auto event = events.recv()) dispatch_event(*table, *event, start);
        },
        "workflow event dispatcher");
}

}  // namespace orvo::workflow
