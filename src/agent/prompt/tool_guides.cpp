/*
 * Finds guide texts by tool name and joins them into one message. For a name, tool_docs_preload
 * asks strap_tool_docs first and os_resource_docs second, and skips it when neither knows it. The
 * tables hold pointers to views defined in another source file; those views refer to string
 * literals, so what the lookups return stays valid for the whole run.
 */
#include "agent/prompt/tool_guides.h"

#include <array>
#include <utility>

namespace orvo::agent::prompt {

std::optional<std::string_view> strap_tool_docs(std::string_view name) {
    static const std::array<std::pair<std::string_view, const std::string_view*>, 15> table{{
        {"vm", &guides::vm},
        {"execute", &guides::execute},
        {"mcp", &guides::mcp},
        {"publisher", &guides::publisher},
        {"emit", &guides::emit},
        {"skill", &guides::skill},
        {"plugin", &guides::plugin},
        {"os", &guides::os},
        {"system", &guides::os},
        {"message", &guides::message},
        {"web", &guides::web},
        {"kinn", &guides::kinn},
        {"agent", &guides::agent},
        {"work", &guides::work},
        {"event", &guides::event},
    }};
    for (const auto& [n, text] : table) {
        if (n == name) return *text;
    }
    return std::nullopt;
}

std::optional<std::string_view> os_resource_docs(std::string_view name) {
    static const std::array<std::pair<std::string_view, const std::string_view*>, 7> table{{
        {"organizer", &guides::organizer},
        {"spotlight", &guides::spotlight},
        {"settings", &guides::settings},
        {"keychain", &guides::keychain},
        {"music", &guides::music},
        {"app", &guides::app},
        {"desktop", &guides::desktop},
    }};
    for (const auto& [n, text] : table) {
        if (n == name) return *text;
    }
    return std::nullopt;
}

std::optional<std::string> tool_docs_preload(const std::vector<std::string>& names) {
    std::string docs;
    for (const auto& name : names) {
        auto guide = strap_tool_docs(name);
        if (!guide) guide = os_resource_docs(name);
        if (!guide) continue;
        if (!docs.empty()) docs += "\n\n---\n\n";
        docs += *guide;
    }
    // This doubles as the nothing-found test, since the guides are not empty; an empty list of
    // names ends here too.
    if (docs.empty()) return std::nullopt;
    std::string header = "[Loading tool documentation for: ";
    // The header lists the names as given, found or not: for web and foo it reads "web, foo"
    // though only the web guide follows.
    for (std::size_t i = 0; i < names.size(); ++i) header += (i ? ", " : "") + names[i];
    return header + "]\n\n" + docs;
}

}  // namespace orvo::agent::prompt
