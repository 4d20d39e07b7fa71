/*
 * Builds the identity answer of one app from its stored row, without writing anything. The row
 * must exist and be marked as an app before its contents are looked at. Model and skills come from
 * the frontmatter JSON, the persona from the AGENT.md text and the display name from the first
 * source that has one. Stored JSON that cannot be read costs its own members, not the answer.
 */
#include "server/apps/app_api_identity.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/definitions/agent_document.h"
#include "core/text.h"
#include "db/agent_queries.h"

namespace orvo::server::apps {

namespace {

using nlohmann::json;

// Parses without exceptions: malformed text gives nullopt, so callers can fall back.
std::optional<json> parse(std::string_view text) {
    auto v = json::parse(text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// The first "# " heading of the body, trimmed; empty when there is none.
std::string first_heading(std::string_view body) {
    while (!body.empty()) {
        auto nl = body.find('\n');
        auto line = core::trim_unicode(body.substr(0, nl));
        // "## Setup" does not match, since its second character is no space; a bare "#" fails too,
        // because trimming took its trailing space.
        if (line.starts_with("# ")) {
            auto rest = core::trim_unicode(line.substr(2));
            if (!rest.empty()) return std::string(rest);
        }
        if (nl == std::string_view::npos) break;
        body.remove_prefix(nl + 1);
    }
    return {};
}

}  // namespace

types::Result<wire::answers::AppIdentityAnswer> app_identity(const db::Store& store, std::string_view agent_id) {
    auto row = db::get_agent(store, agent_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(types::CoreError::not_found());
    const db::AgentRow& a = **row;
    if (!a.is_app || *a.is_app == 0) return std::unexpected(types::CoreError::unauthorized());

    std::string model;
    std::vector<std::string> skills;
    if (!a.frontmatter.empty()) {
        if (auto fm = parse(a.frontmatter); fm && fm->is_object()) {
            if (auto m = fm->find("model"); m != fm->end() && m->is_string()) model = m->get<std::string>();
            if (auto s = fm->find("skills"); s != fm->end() && s->is_array()) {
                for (const auto& e : *s) {
                    // Entries that are not strings are skipped: ["a", 3, "b"] gives a and b.
                    if (e.is_string()) skills.push_back(e.get<std::string>());
                }
            }
        }
    }
    const std::string persona = agent::split_agent_frontmatter(a.agent_md).second;
    std::string display;
    if (a.app_window_config) {
        if (auto w = parse(*a.app_window_config); w && w->is_object()) {
            if (auto t = w->find("title"); t != w->end() && t->is_string()) display = t->get<std::string>();
        }
    }
    // Window title first, then the persona's first heading, then the agent's name; an empty title
    // counts as none.
    if (display.empty()) display = first_heading(persona);
    if (display.empty()) display = a.name;
    // Unreadable input values become an empty object.
    auto inputs = parse(a.input_values);
    return wire::answers::AppIdentityAnswer{.description = a.description,
                                            .display_name = display,
                                            .id = a.id,
                                            .input_values = inputs ? std::move(*inputs) : json::object(),
                                            .model = model,
                                            .name = a.name,
                                            .persona = persona,
                                            .skills = std::move(skills)};
}

}  // namespace orvo::server::apps
