/*
 * Turns workflow bindings into JSON and back between three shapes: a request's trigger type with
 * its configuration object, a stored row whose trigger is flat text, and the records the routes
 * answer. binding_trigger_object works from the request, while listed_trigger takes the flat text
 * apart again, with a different layout for each trigger type. No state is kept between calls.
 * Input that cannot be read gives a default, a left-out member or the original text instead of an
 * error.
 */
#include "server/agents/binding_json.h"

#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/schedule.h"
#include "core/text.h"
#include "db/agent_workflow_queries.h"

namespace orvo::server {

using nlohmann::json;

namespace {

// A config that is not an object, a missing key and a value of another type all come out as none,
// so callers can put a default behind it. An empty string still counts as a value; callers that
// cannot use one test for it themselves.
std::optional<std::string> text_of(const json& config, std::string_view key) {
    if (!config.is_object()) return std::nullopt;
    auto it = config.find(key);
    if (it == config.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Takes a ready string as it is, or joins an object: start "08:00" and end "18:00" give
// "08:00-18:00". With either end missing or empty there is no window at all, never a half-open
// one.
std::optional<std::string> window_text(const json& config) {
    if (!config.is_object()) return std::nullopt;
    auto it = config.find("window");
    if (it == config.end()) return std::nullopt;
    if (it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    if (it->is_object()) {
        auto start = text_of(*it, "start");
        auto end = text_of(*it, "end");
        if (start && end && !start->empty() && !end->empty()) return *start + "-" + *end;
    }
    return std::nullopt;
}

// The result is an array in every case, empty when there are no sources. Array elements that are
// not strings are dropped; a single string is cut at commas and trimmed, so "a, b,,c" gives a, b
// and c.
json event_sources(const json& config) {
    json out = json::array();
    if (!config.is_object()) return out;
    auto it = config.find("sources");
    if (it == config.end()) return out;
    if (it->is_array()) {
        for (const auto& s : *it) {
            if (s.is_string()) out.push_back(s);
        }
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        std::size_t at = 0;
        // The last piece has no comma after it, so its end is set to the text's size and the step
        // past it ends the loop. For "a," the loop runs once more with an empty piece, which is
        // dropped.
        while (at <= text.size()) {
            auto comma = text.find(',', at);
            if (comma == std::string::npos) comma = text.size();
            auto piece = core::trim_unicode(std::string_view(text).substr(at, comma - at));
            if (!piece.empty()) out.push_back(std::string(piece));
            at = comma + 1;
        }
    }
    return out;
}

// A run of spaces or tabs counts as one separator, and blanks at either end add no empty field, so
// the size of the result can be relied on as the number of fields.
std::vector<std::string> fields(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
        if (at > start) out.emplace_back(text.substr(start, at - start));
    }
    return out;
}

// from_chars does not accept a plus sign, so one is taken off first. None is also the answer for
// an empty field and for a number too large for unsigned.
std::optional<unsigned> number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field has to be consumed: "9-17" parses as 9 and stops at the dash, and without
    // the end check it would pass for a plain hour.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The match is exact, case included: a field such as "1,3" has no entry and gives none, which
// makes schedule_label show the cron text instead. The views returned point at string literals, so
// they stay valid.
std::optional<std::string_view> day_text(std::string_view field) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"*", "daily"},          {"?", "daily"},          {"0", "Sunday"},    {"7", "Sunday"},
        {"SUN", "Sunday"},       {"1", "Monday"},         {"MON", "Monday"},  {"2", "Tuesday"},
        {"TUE", "Tuesday"},      {"3", "Wednesday"},      {"WED", "Wednesday"}, {"4", "Thursday"},
        {"THU", "Thursday"},     {"5", "Friday"},         {"FRI", "Friday"},  {"6", "Saturday"},
        {"SAT", "Saturday"},     {"1-5", "weekdays"},     {"MON-FRI", "weekdays"}, {"0,6", "weekends"},
        {"SAT,SUN", "weekends"}, {"SUN,SAT", "weekends"},
    };
    for (const auto& [k, v] : table) {
        if (k == field) return v;
    }
    return std::nullopt;
}

}  // namespace

// Defaults apply only when the member is missing or not a string. Types not handled here become a
// manual trigger, and their config is ignored.
json binding_trigger_object(std::string_view type, const json& config) {
    if (type == "schedule") {
        json t{{"type", "schedule"}, {"cron", text_of(config, "cron").value_or("0 * * * *")}};
        if (auto label = text_of(config, "schedule"); label && !label->empty()) t["schedule"] = *label;
        return t;
    }
    if (type == "heartbeat") {
        json t{{"type", "heartbeat"}, {"interval", text_of(config, "interval").value_or("30m")}};
        if (auto w = window_text(config)) t["window"] = *w;
        return t;
    }
    if (type == "event") return json{{"type", "event"}, {"sources", event_sources(config)}};
    if (type == "watch") {
        json t{{"type", "watch"}};
        if (config.is_object()) {
            for (const auto& [k, v] : config.items()) {
                // The type is already set, so a "type" member in the request's config must not
                // replace it.
                if (k != "type") t[k] = v;
            }
        }
        return t;
    }
    if (type == "folder") {
        json t{{"type", "folder"}};
        if (config.is_object()) {
            // Only these four members are carried over, with their values unchecked; a missing one
            // is left out instead of written as null.
            for (const char* k : {"path", "extensions", "recursive", "debounce_secs"}) {
                if (auto it = config.find(k); it != config.end()) t[k] = *it;
            }
        }
        return t;
    }
    return json{{"type", "manual"}};
}

std::string schedule_label(std::string_view cron) {
    const std::string text(cron);
    // Text with fewer than five fields is not taken for a cron expression and is shown as it came,
    // before the phrase parser sees it.
    if (fields(text).size() < 5) return text;
    // The seven fields the scheduler reads: second minute hour day month weekday year.
    const auto f = fields(core::parse_schedule_phrase(text));
    // The indexes below (1 minute, 2 hour, 5 weekday) hold only for the seven-field form, so any
    // other count falls back to the original text.
    if (f.size() != 7) return text;
    const auto minute = number(f[1]);
    const auto hour = number(f[2]);
    if (!minute || !hour) return text;
    const bool pm = *hour >= 12;
    // Twelve-hour clock: hour 0 becomes 12 AM, 12 stays 12 PM and 14 becomes 2 PM. Fields "0 30 14
    // * * MON *" therefore give "2:30 PM Monday".
    const unsigned h12 = *hour == 0 ? 12 : (*hour > 12 ? *hour - 12 : *hour);
    std::string time = std::to_string(h12) + ":" + (*minute < 10 ? "0" : "") + std::to_string(*minute) +
                       (pm ? " PM" : " AM");
    if (auto day = day_text(f[5])) return time + " " + std::string(*day);
    return time + " (" + text + ")";
}

json listed_trigger(std::string_view type, std::string_view config) {
    if (type == "event") {
        json sources = json::array();
        std::size_t at = 0;
        while (at <= config.size()) {
            auto comma = config.find(',', at);
            if (comma == std::string_view::npos) comma = config.size();
            // Empty pieces are skipped, but unlike in event_sources the rest is not trimmed: "a,
            // b" gives "a" and " b".
            if (comma > at) sources.push_back(std::string(config.substr(at, comma - at)));
            at = comma + 1;
        }
        return json{{"sources", std::move(sources)}, {"type", "event"}};
    }
    if (type == "heartbeat") {
        // The flat form is the interval, then optionally a bar and the window: "30m|08:00-18:00"
        // gives interval "30m", start "08:00" and end "18:00". Without a bar the substr below
        // takes the whole text as the interval.
        const auto bar = config.find('|');
        json t{{"interval", std::string(config.substr(0, bar))}, {"type", "heartbeat"}};
        if (bar != std::string_view::npos) {
            const std::string_view rest = config.substr(bar + 1);
            // The window is cut at its first dash; one without a dash is left out and the interval
            // still listed.
            if (auto dash = rest.find('-'); dash != std::string_view::npos) {
                t["window"] = json{{"end", std::string(rest.substr(dash + 1))},
                                   {"start", std::string(rest.substr(0, dash))}};
            }
        }
        return t;
    }
    if (type == "watch" || type == "folder") {
        json t{{"type", std::string(type)}};
        // With exceptions off, text that does not parse gives a discarded value, which is not an
        // object, so the trigger then holds its type alone.
        const json parsed = json::parse(config, nullptr, false);
        if (parsed.is_object()) {
            for (const auto& [k, v] : parsed.items()) t[k] = v;
        }
        return t;
    }
    if (type == "schedule") {
        return json{{"cron", std::string(config)}, {"schedule", schedule_label(config)}, {"type", "schedule"}};
    }
    // Another type keeps its own name here, where binding_trigger_object would turn it into
    // manual.
    return json{{"type", std::string(type)}};
}

// The trigger stays as its type and flat text here; only the listing form takes it apart. Absent
// activities and connections are answered as an explicit null.
wire::answers::AgentBinding binding_record(const db::AgentWorkflowRow& row) {
    return {.activities = row.activities ? json(*row.activities) : json(nullptr),
            .agent_id = row.agent_id,
            .binding_name = row.binding_name,
            .connections = row.connections ? json(*row.connections) : json(nullptr),
            .description = row.description,
            .emit = row.emit,
            .id = row.id,
            .inputs = row.inputs,
            .is_active = row.is_active != 0,
            .last_fired = row.last_fired,
            .trigger_config = row.trigger_config,
            .trigger_type = row.trigger_type};
}

wire::answers::ListAgentBindingsAnswerWorkflowsValue listed_binding_record(const db::AgentWorkflowRow& row) {
    wire::answers::ListAgentBindingsAnswerWorkflowsValue out{
        .activities = row.activities ? json(*row.activities) : json(nullptr),
        .connections = row.connections ? json(*row.connections) : json(nullptr),
        .description = row.description,
        .emit = row.emit,
        .is_active = row.is_active != 0,
        .last_fired = row.last_fired,
        .trigger = listed_trigger(row.trigger_type, row.trigger_config)};
    if (row.inputs) {
        // A discarded result means the stored text is not JSON; the record's inputs then stay
        // unset and the rest of the row is still listed.
        if (json parsed = json::parse(*row.inputs, nullptr, false); !parsed.is_discarded()) out.inputs = parsed;
    }
    return out;
}

}  // namespace orvo::server
