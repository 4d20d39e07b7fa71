#include "tools/os/os_classifiers.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/permissions.h"

namespace orvo::tools::os {

using nlohmann::json;

bool one_of(std::string_view v, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

std::string call_action(const json& input) {
    if (input.is_object()) {
        if (auto it = input.find("action"); it != input.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

std::string classifier_resource(const json& input) {
    if (input.is_object()) {
        if (auto it = input.find("resource"); it != input.end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    }
    if (auto r = os_resource_names(call_action(input)); !r.empty()) return std::string(r);
    return std::string(organizer_field_names(input));
}

bool os_requires_approval(const json& input) {
    const std::string r = classifier_resource(input);
    if (one_of(r, {"tts", "file", "dock", "shell", "search", "capture", "clipboard", "notification"})) return false;
    if (one_of(r, {"mail", "contacts", "calendar", "reminders"})) {
        // Turning on automatic acceptance lets later reads accept invitations.
        return one_of(call_action(input), {"send", "create", "delete", "accept", "decline", "complete", "auto_accept"});
    }
    return true;
}

ResourceKind os_permit_resource(const json& input) {
    const std::string r = classifier_resource(input);
    if (one_of(r, {"ui", "menu", "input", "space", "window", "dialog", "shortcut"})) return ResourceKind::Screen;
    return ResourceKind::None;
}

bool os_is_concurrency_safe(const json& input) {
    const std::string r = classifier_resource(input);
    const std::string a = call_action(input);
    if (r == "search") return true;
    if (r == "file") return one_of(a, {"read", "list", "glob", "grep"});
    if (r == "capture") return one_of(a, {"see", "screenshot"});
    return false;
}

}  // namespace orvo::tools::os
