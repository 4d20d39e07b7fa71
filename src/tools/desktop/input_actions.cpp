#include "tools/desktop/input_actions.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop/call_worker.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/desktop/key_table.h"
#include "tools/error_hints.h"

namespace orvo::tools::desktop {

namespace {

using platform::PointerButton;

ToolResult outcome(const std::expected<void, platform::Error>& done, std::string text = "OK") {
    if (!done) return tool_result_error(desktop_error(done.error()));
    return tool_result_ok(std::move(text));
}

// The fixed text of an action, with the error flag (and the reason) of its
// last step.
ToolResult flagged(const std::expected<void, platform::Error>& done, std::string text) {
    if (done) return tool_result_ok(std::move(text));
    if (done.error().is(platform::Error::Kind::TimedOut)) return tool_result_error(done.error().message());
    return tool_result_error(std::move(text) + "\nDesktop error: " + done.error().message());
}

std::string click_text(std::string_view verb, const InputTarget& t) {
    if (t.label.empty()) return fmt::format("{} ({},{})", verb, t.x, t.y);
    return fmt::format("{} '{}' at ({},{})", verb, t.label, t.x, t.y);
}

// `key`, else the older names `keys` and `hotkey`.
std::string read_key(const nlohmann::json& input) {
    for (const char* name : {"key", "keys", "hotkey"})
        if (auto k = read_text(input, name); !k.empty()) return k;
    return {};
}

ToolResult scroll(const nlohmann::json& input, platform::DesktopBackend& desk) {
    const auto amount = read_integer(input, "amount");
    const std::string direction = read_text(input, "direction");
    int vertical = 0, horizontal = 0;
    if (!amount && direction.empty() && (read_integer(input, "dx") || read_integer(input, "dy"))) {
        // The older form: signed wheel clicks per axis.
        const auto dx = read_integer(input, "dx").value_or(0), dy = read_integer(input, "dy").value_or(0);
        if (std::llabs(dx) > kMaxScrollAmount || std::llabs(dy) > kMaxScrollAmount)
            return tool_result_error(fmt::format("amount must be at most {}", kMaxScrollAmount));
        vertical = static_cast<int>(dy);
        horizontal = static_cast<int>(dx);
    } else {
        std::int64_t n = amount.value_or(3);
        if (n < 1) n = 1;
        if (n > kMaxScrollAmount) return tool_result_error(fmt::format("amount must be at most {}", kMaxScrollAmount));
        if (direction == "up") vertical = -static_cast<int>(n);
        else if (direction == "left") horizontal = -static_cast<int>(n);
        else if (direction == "right") horizontal = static_cast<int>(n);
        else vertical = static_cast<int>(n);
    }
    if (vertical == 0 && horizontal == 0) return tool_result_ok("No scroll delta specified");
    return outcome(desk.scroll(vertical, horizontal));
}

ToolResult drag(const nlohmann::json& input, platform::DesktopBackend& desk) {
    auto from = read_point(input, "start_coordinate");
    auto to = read_point(input, "coordinate");
    if (!from) {
        // The older form: x,y to x2,y2.
        if (auto end = read_point_pair(input, "x2", "y2")) {
            from = read_point_pair(input, "x", "y");
            to = end;
        }
    }
    if (!from || !to) return tool_result_error("drag requires `start_coordinate: [x, y]` and `coordinate: [x, y]` (end point).");
    return outcome(desk.drag(from->x, from->y, to->x, to->y));
}

}  // namespace

ToolResult handle_input(std::string_view action_in, const nlohmann::json& input, const SnapshotStore& snapshots,
                        platform::DesktopBackend& desk) {
    // Target first, for every action: an element that cannot be found
    // fails whatever was asked.
    std::string ref = read_text(input, "ref");
    if (ref.empty()) ref = read_text(input, "element_id");
    std::optional<InputTarget> target;
    if (!ref.empty()) {
        const std::string snapshot_id = read_text(input, "snapshot_id");
        target = snapshots.find(ref, snapshot_id);
        if (!target) {
            return tool_result_error(fmt::format(
                "Element '{}' not found{}. Use capture(action: \"see\") first to detect elements.", ref,
                snapshot_id.empty() ? std::string() : fmt::format(" in snapshot '{}'", snapshot_id)));
        }
    } else if (auto p = read_point(input, "coordinate")) {
        target = InputTarget{p->x, p->y, {}};
    } else if (auto q = read_point_pair(input, "x", "y")) {
        target = InputTarget{q->x, q->y, {}};
    }

    std::string_view action = action_in;
    if (action == "double_click" || action == "right_click") action = "click";
    if (action == "hotkey") action = "press";

    // Our own window over the point would take what is meant for the one
    // below: it is moved out of the way first.
    if (target && (action == "click" || action == "type"))
        if (auto uncovered = desk.uncover(target->x, target->y); !uncovered) return outcome(uncovered);
    if (action == "click") {
        if (!target) return tool_result_error("click requires `ref` (from capture see) or `coordinate: [x, y]`.");
        const bool right = action_in == "right_click" || read_text(input, "button") == "right";
        const bool twice = action_in == "double_click" || read_integer(input, "click_count") == 2;
        if (right) return flagged(desk.click(target->x, target->y, PointerButton::right, 1), click_text("Right-clicked", *target));
        if (twice) return flagged(desk.click(target->x, target->y, PointerButton::left, 2), click_text("Double-clicked", *target));
        return flagged(desk.click(target->x, target->y, PointerButton::left, 1), click_text("Clicked", *target));
    }
    if (action == "type") {
        const std::string text = read_text(input, "text");
        if (text.empty())
            return tool_result_error(missing_param_error("type", "text", "os(resource: \"input\", action: \"type\", text: \"hello\")"));
        if (!target) return outcome(desk.type_text(text));
        if (auto clicked = desk.click(target->x, target->y, PointerButton::left, 1); !clicked) return outcome(clicked);
        // Give the clicked field a moment to take the focus.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return flagged(desk.type_text(text),
                       fmt::format("Clicked '{}' at ({},{}) and typed text", target->label, target->x, target->y));
    }
    if (action == "press") {
        const std::string key = read_key(input);
        if (key.empty())
            return tool_result_error(missing_param_error("press", "key", "os(resource: \"input\", action: \"press\", key: \"return\")"));
        auto chord = parse_key(key);
        if (!chord) return tool_result_error(chord.error());
        return outcome(desk.press(chord->modifiers, chord->keysym));
    }
    if (action == "move") {
        if (!target) return tool_result_error("move requires `ref` or `coordinate: [x, y]`.");
        return outcome(desk.move(target->x, target->y));
    }
    if (action == "scroll") return scroll(input, desk);
    if (action == "drag") return drag(input, desk);
    if (action == "paste") return outcome(desk.press({platform::KeyModifier::ctrl}, "v"));
    return tool_result_error(
        fmt::format("Unknown input action '{}'. Use: click, type, press, move, scroll, drag, paste", action_in));
}

}  // namespace orvo::tools::desktop
