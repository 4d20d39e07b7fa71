#pragma once
// What one line of a watch plugin's output means: nothing (blank), a line
// to skip (not one JSON value, or an object with an "error" member), or an
// event. An event's name, payload and fingerprint, and the inputs of the
// run it starts.
//
//   auto line = agent::worker::read_watch_line(text);
//   if (line.kind == WatchLineKind::event) {
//       auto ev = watch_event("mail", "new_message", false, line.value);
//       // ev.name "mail.new_message", ev.fingerprint sha256 of `mail.new_message:{"id":1}`
//   }
//
// Bytes that are not UTF-8 are read lossily, so one bad byte skips at most
// its own line.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::agent::worker {

enum class WatchLineKind { blank, invalid, error, event };

struct WatchLine {
    WatchLineKind kind = WatchLineKind::blank;
    core::JsonValue value;  // the event's value
};

// Trimmed of white space; the whole line must be one JSON value.
WatchLine read_watch_line(std::string_view line);

struct WatchEvent {
    std::string name;         // "{slug}.{event}"
    core::JsonValue payload;  // without the "event" member of a multiplexed line
    std::string fingerprint;  // sha256 hex of name + ":" + the payload as compact sorted JSON
};

// The event of a line. A multiplexed binding takes the name from a text
// "event" member of an object (removed from the payload); otherwise, and
// for any other line, the binding's own event names it.
WatchEvent watch_event(std::string_view slug, std::string_view event, bool multiplexed,
                       const nlohmann::json& value);

// The binding's inputs with "_watch_payload" (the whole line's value) and
// "_watch_source" set when they are an object (none counts as {}); other
// inputs stay as they are.
nlohmann::json watch_run_inputs(const nlohmann::json& inputs, const nlohmann::json& value, std::string_view source);

}  // namespace orvo::agent::worker
