#include "tools/desktop/elements.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/desktop/status_menu.h"
#include "tools/error_hints.h"

namespace orvo::tools::desktop {

namespace {

using platform::ElementAction;
using platform::ElementRequest;

ToolResult missing(std::string_view action, std::string_view param, std::string_view example) {
    return tool_result_error(missing_param_error(action, param, example));
}

ToolResult answer(const std::expected<std::string, platform::Error>& r) {
    if (!r) return tool_result_error(desktop_error(r.error()));
    const std::string text(core::trim_unicode(*r));
    return tool_result_ok(text.empty() ? "OK" : text);
}

ElementRequest request(ElementAction a, const nlohmann::json& input) {
    return ElementRequest{a, read_text(input, "app"), read_text(input, "role"), read_text(input, "label"),
                          read_text(input, "value")};
}

}  // namespace

ToolResult handle_ui(std::string_view action, const nlohmann::json& input, const ElementRunner& run) {
    const std::string app = read_text(input, "app"), role = read_text(input, "role"), label = read_text(input, "label"),
                      value = read_text(input, "value");
    if (action == "tree") {
        if (app.empty()) return missing("tree", "app", "os(resource: \"ui\", action: \"tree\", app: \"Safari\")");
        return answer(run(request(ElementAction::tree, input)));
    }
    if (action == "find") {
        if (label.empty() && role.empty())
            return missing("find", "label", "os(resource: \"ui\", action: \"find\", app: \"Safari\", label: \"Search\")");
        auto q = request(ElementAction::find, input);
        if (!label.empty()) q.role.clear();
        return answer(run(q));
    }
    if (action == "click") {
        if (label.empty())
            return missing("click", "label", "os(resource: \"ui\", action: \"click\", app: \"Safari\", label: \"Submit\")");
        return answer(run(request(ElementAction::click, input)));
    }
    if (action == "get_value") {
        if (label.empty())
            return missing("get_value", "label", "os(resource: \"ui\", action: \"get_value\", app: \"Safari\", label: \"URL\")");
        return answer(run(request(ElementAction::get_value, input)));
    }
    if (action == "set_value") {
        if (label.empty() || value.empty())
            return missing("set_value", "label/value",
                           "os(resource: \"ui\", action: \"set_value\", app: \"Safari\", label: \"URL\", value: "
                           "\"https://example.com\")");
        return answer(run(request(ElementAction::set_value, input)));
    }
    if (action == "list_apps") return answer(run(ElementRequest{ElementAction::list_apps, {}, {}, {}, {}}));
    return tool_result_error(
        fmt::format("Unknown ui action '{}'. Use: tree, find, click, get_value, set_value, list_apps", action));
}

ToolResult handle_menu(std::string_view action, const nlohmann::json& input, const ElementRunner& run) {
    const std::string app = read_text(input, "app"), name = read_text(input, "name");
    if (action == "list" || action == "menus") {
        if (app.empty())
            return missing(action, "app", fmt::format("os(resource: \"menu\", action: \"{}\", app: \"Safari\")", action));
        return answer(run(ElementRequest{action == "list" ? ElementAction::menu_titles : ElementAction::menu_items, app,
                                         {}, {}, {}}));
    }
    if (action == "click") {
        if (app.empty() || name.empty())
            return missing("click", "app/name",
                           "os(resource: \"menu\", action: \"click\", app: \"Safari\", name: \"File > New Window\")");
        const auto pieces = core::split_at(name, '>');
        ElementRequest q{ElementAction::menu_click, app, {}, {}, name};
        if (pieces.size() == 2) {
            q.label = std::string(core::trim_unicode(pieces[0]));
            q.value = std::string(core::trim_unicode(pieces[1]));
        }
        return answer(run(q));
    }
    if (action == "status") return list_status_area();
    if (action == "click_status") {
        if (name.empty())
            return missing("click_status", "name", "os(resource: \"menu\", action: \"click_status\", name: \"Wi-Fi\")");
        return click_status_area(name);
    }
    return tool_result_error(
        fmt::format("Unknown menu action '{}'. Use: list, menus, click, status, click_status", action));
}

ToolResult handle_dialog(std::string_view action, const nlohmann::json& input, const ElementRunner& run,
                         platform::DesktopBackend& desk) {
    const std::string name = read_text(input, "name"), value = read_text(input, "value");
    const std::string app = read_text(input, "app");
    if (action == "detect") return answer(run(ElementRequest{ElementAction::dialog_detect, app, {}, {}, {}}));
    if (action == "list") return answer(run(ElementRequest{ElementAction::dialog_list, app, {}, {}, {}}));
    if (action == "click") {
        if (name.empty()) return missing("click", "name", "os(resource: \"dialog\", action: \"click\", name: \"OK\")");
        return answer(run(ElementRequest{ElementAction::dialog_click, app, {}, name, {}}));
    }
    if (action == "fill") {
        if (value.empty())
            return missing("fill", "value", "os(resource: \"dialog\", action: \"fill\", value: \"my input\")");
        return answer(run(ElementRequest{ElementAction::dialog_fill, app, {}, name, value}));
    }
    if (action == "dismiss") {
        auto pressed = desk.press({}, "Escape");
        if (!pressed) return tool_result_error(desktop_error(pressed.error()));
        return tool_result_ok("OK");
    }
    return tool_result_error(fmt::format("Unknown dialog action '{}'. Use: detect, list, click, fill, dismiss", action));
}

}  // namespace orvo::tools::desktop
