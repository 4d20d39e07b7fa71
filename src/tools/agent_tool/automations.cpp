/*
 * Turns a list of automation items, as a model writes them, into one {"workflows": {...}} object
 * keyed by automation name. For each item it settles on a trigger kind, fills in and checks that
 * trigger's fields, then builds the activities and attaches the optional description and emit.
 * Missing fields mostly fall back to defaults, but an unreadable schedule or an event trigger
 * without sources ends the conversion with a message, and the workflows built so far are dropped.
 * Nothing is stored here, so a failed call leaves no partial result behind.
 */
#include "tools/agent_tool/automations.h"

#include <nlohmann/json.hpp>

#include "core/schedule.h"
#include "core/text.h"
#include "tools/agent_tool/automation_texts.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Ends both error messages, so that a model reading the failure sees phrases it can use in its
// next attempt.
constexpr std::string_view kAcceptedForms =
    "Accepted forms: \"weekdays at 9am\", \"daily at 7am\", \"every 30 minutes\", or a cron expression.";

// A value of another type counts as missing, so a numeric name falls back to the default just like
// an absent one. An empty string counts as present, and value_or does not replace it.
std::optional<std::string> text(const json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The seven-field expression, or none when the reader did not understand
// the text (its result does not evaluate).
std::optional<std::string> read_schedule(const std::string& phrase) {
    std::string cron = core::parse_schedule_phrase(phrase);
    // The phrase reader returns a string even when it fails, so this parse is what tells success
    // from failure. Without it, unreadable text would be stored as the trigger's cron.
    if (!core::CronSchedule::parse(cron)) return std::nullopt;
    return cron;
}

// Accepts a list or a comma-separated text: "email.received, file.added" becomes two sources.
// Other types give an empty array, which the caller reports as a missing source. Elements of a
// given array are passed on without a check.
json event_sources(const json& sources) {
    if (sources.is_array()) return sources;
    json out = json::array();
    if (!sources.is_string()) return out;
    for (auto& piece : split_sources(sources.get_ref<const std::string&>())) out.push_back(std::move(piece));
    return out;
}

}  // namespace

// Input that is not an array succeeds with an empty workflows object, so callers cannot tell it
// from an empty list. An error, by contrast, always concerns one named item and stops the loop at
// that item.
std::expected<json, std::string> automations_to_workflows(const json& items) {
    json workflows = json::object();
    if (!items.is_array()) return json{{"workflows", workflows}};
    for (const auto& raw : items) {
        // An element that is not an object is treated as an empty one, so the lookups below find
        // nothing and it becomes a manual automation named "default" with no activities.
        const json item = raw.is_object() ? raw : json::object();
        const std::string name = text(item, "name").value_or("default");
        const auto schedule = text(item, "schedule");
        const auto interval = text(item, "interval");
        // contains comes first because operator[] on a const json must not be used with an absent
        // key. An explicit null is treated like a missing field.
        const bool has_sources = item.contains("sources") && !item["sources"].is_null();
        std::string kind = "manual";
        // The fields decide the kind in a fixed order: schedule, interval, sources, and last the
        // trigger name. An item with the schedule "daily at 7am" and a sources list becomes a
        // schedule, and its sources are not copied.
        if (schedule) {
            kind = "schedule";
        } else if (interval) {
            kind = "heartbeat";
        } else if (has_sources) {
            kind = "event";
        } else if (auto t = text(item, "trigger"); t && (*t == "schedule" || *t == "heartbeat" || *t == "event")) {
            // Reached when none of the three fields is usable. A bare "schedule" or "heartbeat"
            // then takes the default time or interval below, whereas a bare "event" fails because
            // sources have no default. Other names leave the kind at manual.
            kind = *t;
        }
        json trigger = {{"type", kind}};
        if (kind == "schedule") {
            // The default means 09:00 daily and passes through the same reader as a given phrase,
            // so the stored cron has the same form either way.
            const std::string phrase = schedule.value_or("0 9 * * *");
            auto cron = read_schedule(phrase);
            if (!cron)
                return std::unexpected("Automation '" + name + "': cannot read the schedule '" + phrase + "'. " +
                                       std::string(kAcceptedForms));
            trigger["cron"] = *cron;
        } else if (kind == "heartbeat") {
            // The interval is stored as written, without the parsing a schedule gets; "30m"
            // applies when the item names a heartbeat but gives no interval. The window is copied
            // for this kind alone.
            trigger["interval"] = interval.value_or("30m");
            if (auto w = text(item, "window")) trigger["window"] = *w;
        } else if (kind == "event") {
            json sources = has_sources ? event_sources(item["sources"]) : json::array();
            // Catches an empty list, a sources value of an unsupported type, and an event trigger
            // named without sources. An event automation with nothing to listen for would have no
            // way to start.
            if (sources.empty())
                return std::unexpected("Automation '" + name +
                                       "': an event trigger needs at least one source (\"sources\": [\"email.urgent\"]). "
                                       "For a timed duty use a schedule. " +
                                       std::string(kAcceptedForms));
            trigger["sources"] = std::move(sources);
        }
        json activities = json::array();
        // Activities take precedence over steps and are copied unchanged. If activities is present
        // but not an array, steps are still considered; with neither, the binding gets an empty
        // array.
        if (auto a = item.find("activities"); a != item.end() && a->is_array()) {
            activities = *a;
        } else if (auto s = item.find("steps"); s != item.end() && s->is_array()) {
            auto description = text(item, "description");
            // The whole step list goes into one activity, so the steps stay together. An item
            // named "inbox" with two steps and no description gives a single activity "run" with
            // the intent "inbox" and both steps.
            activities.push_back({{"id", "run"},
                                  {"intent", description && !description->empty() ? *description : name},
                                  {"steps", *s}});
        }
        json binding = {{"trigger", std::move(trigger)}, {"activities", std::move(activities)}};
        if (auto d = text(item, "description")) binding["description"] = *d;
        if (auto e = text(item, "emit")) binding["emit"] = *e;
        // Assignment by name means a later item replaces an earlier one with the same name, and
        // that includes two unnamed items, which share "default".
        workflows[name] = std::move(binding);
    }
    return json{{"workflows", std::move(workflows)}};
}

}  // namespace orvo::tools
