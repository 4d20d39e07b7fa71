/*
 * Turns the body of an approval request into a list of dependencies, and an approval report back
 * into JSON. Both directions share one name table indexed by the dependency type's numeric value,
 * so a type is read and written under the same word. Reading stops at the first entry that does
 * not fit and returns a text naming its place. Writing goes through each result's children
 * recursively, so the answer is a tree shaped like the report.
 */
#include "server/marketplace/dep_approval_route.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

using nlohmann::json;

// Position carries the meaning: an index here is cast to and from tools::DepType, so the order
// must equal that enum's numbering. A type added there needs its name here, or result_json would
// index past the end.
constexpr std::array<std::string_view, 4> kTypeNames = {"skill", "workflow", "plugin", "agent"};

// Absent and null both give an empty optional, a string gives its value, and anything else an
// error such as "deps[1].slug: expected a string". An empty string stays a present value.
std::expected<std::optional<std::string>, std::string> optional_text(const json& entry, const char* key,
                                                                    const std::string& at) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(at + "." + key + ": expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

json result_json(const tools::DepResult& r) {
    json dep = {{"depType", kTypeNames[static_cast<std::size_t>(r.dep.type)]}, {"reference", r.dep.reference}};
    if (r.dep.name) dep["name"] = *r.dep.name;
    if (r.dep.slug) dep["slug"] = *r.dep.slug;
    json status;
    switch (r.outcome) {
        case tools::DepOutcome::already_installed: status = "already_installed"; break;
        case tools::DepOutcome::installed: status = "installed"; break;
        case tools::DepOutcome::failed: status = {{"failed", {{"error", r.text}}}}; break;
        case tools::DepOutcome::unresolvable: status = {{"unresolvable", {{"reason", r.text}}}}; break;
    }
    json out = {{"dep", dep}, {"status", status}};
    // A result without children gets no "children" key at all, not an empty list.
    if (!r.children.empty()) {
        json children = json::array();
        for (const auto& c : r.children) children.push_back(result_json(c));
        out["children"] = children;
    }
    return out;
}

}  // namespace

std::expected<std::vector<tools::DepRef>, std::string> read_approve_request(const json& body) {
    if (!body.is_object()) return std::unexpected(std::string("expected an object"));
    auto deps = body.find("deps");
    if (deps == body.end()) return std::unexpected(std::string("missing field `deps`"));
    if (!deps->is_array()) return std::unexpected(std::string("deps: expected a list"));
    std::vector<tools::DepRef> out;
    for (std::size_t i = 0; i < deps->size(); ++i) {
        const json& entry = (*deps)[i];
        const std::string at = "deps[" + std::to_string(i) + "]";
        if (!entry.is_object()) return std::unexpected(at + ": expected an object");
        tools::DepRef ref;
        auto type = entry.find("depType");
        if (type == entry.end()) return std::unexpected(at + ": missing field `depType`");
        bool known = false;
        // A depType that is not a string matches no name, so it gets the same answer as an unknown
        // word.
        for (std::size_t k = 0; k < kTypeNames.size(); ++k)
            if (type->is_string() && type->get<std::string>() == kTypeNames[k]) {
                ref.type = static_cast<tools::DepType>(k);
                known = true;
            }
        if (!known) return std::unexpected(at + ".depType: expected one of skill, workflow, plugin, agent");
        auto reference = entry.find("reference");
        if (reference == entry.end()) return std::unexpected(at + ": missing field `reference`");
        if (!reference->is_string()) return std::unexpected(at + ".reference: expected a string");
        ref.reference = reference->get<std::string>();
        // The outer layer holds the error and the inner one whether the field was there, so *name
        // below copies an optional that may be empty.
        auto name = optional_text(entry, "name", at);
        if (!name) return std::unexpected(name.error());
        auto slug = optional_text(entry, "slug", at);
        if (!slug) return std::unexpected(slug.error());
        ref.name = *name;
        ref.slug = *slug;
        out.push_back(std::move(ref));
    }
    return out;
}

// The counts are taken from the report as they stand, not recounted from the results.
json approval_report_json(const tools::ApprovalReport& report) {
    json results = json::array();
    for (const auto& r : report.results) results.push_back(result_json(r));
    return {{"failed_count", report.counts.failed},
            {"installed_count", report.counts.installed},
            {"pending_count", report.counts.pending},
            {"results", results}};
}

}  // namespace orvo::server
