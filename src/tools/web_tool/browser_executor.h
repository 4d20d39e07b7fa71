#pragma once
// The face of browser control that the web tool drives: the extension
// bridge's connection checks and the actions of one call. Browser control
// itself implements it; until it exists the registry holds none and the
// web tool has no browser link.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::browser {

// The display text of a failed request ("Chrome extension not connected", ...).
struct BrowserError {
    std::string message;
};

struct BatchStep {
    std::string tool;  // the executor's action name
    core::JsonValue args;
};

// One entry per executed step: its value, or its error text.
using BatchEntry = std::variant<core::JsonValue, std::string>;

// What an action yields: a value, the browser's own error for the step
// (`browser_error` set, the value holding its text) or a BrowserError.
struct ActionValue {
    core::JsonValue value;
    bool browser_error = false;
};

class BrowserExecutor {
public:
    virtual ~BrowserExecutor() = default;

    // The extension's connection slot: true when occupied, or when it is
    // being changed at this moment. Never waits.
    virtual bool extension_connected() const = 0;
    // A built-in DevTools-protocol browser is present.
    virtual bool has_builtin_browser() const = 0;
    // Connected, or the last disconnect lies within `grace`, or built-in.
    virtual bool available_or_reconnecting(std::chrono::milliseconds grace) const = 0;
    // True once connected (re-checked every 100 ms), false after `limit`.
    virtual bool wait_until_connected(std::chrono::milliseconds limit) const = 0;

    virtual std::expected<ActionValue, BrowserError> execute(std::string_view action, const nlohmann::json& args,
                                                             std::string_view session_id) const = 0;
    virtual std::expected<std::vector<BatchEntry>, BrowserError> execute_batch(const std::vector<BatchStep>& steps,
                                                                               std::string_view session_id,
                                                                               bool stop_on_error) const = 0;

    // Hands a notice with the session id to every connected extension
    // ("show_indicators", "hide_indicators", "close_session_tabs").
    virtual void notify_all(std::string_view notice, std::string_view session_id) const = 0;
    // Closes the DevTools page kept for the session, if there is one.
    virtual void close_session_page(std::string_view session_id) const = 0;
};

}  // namespace orvo::browser
