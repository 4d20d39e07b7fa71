#include "updater/version_manifest.h"

#include <set>

#include <nlohmann/json.hpp>

namespace orvo::updater {

namespace {

constexpr std::string_view kListed[] = {"version", "release_url", "published_at"};

bool listed(std::string_view key) {
    for (auto k : kListed)
        if (k == key) return true;
    return false;
}

std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::expected<VersionManifest, std::string> parse_version_manifest(std::string_view body) {
    std::set<std::string> seen;
    std::string duplicate;
    // The parser keeps the last of two equal keys; the callback sees each
    // key of the top object as it comes and notes a repeat of a listed one.
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (listed(key) && !seen.insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    };
    auto doc = nlohmann::json::parse(body.begin(), body.end(), watch, false);
    if (doc.is_discarded()) return std::unexpected(std::string("error decoding response body: not valid JSON"));
    if (!doc.is_object()) return std::unexpected(std::string("error decoding response body: expected an object"));
    if (!duplicate.empty())
        return std::unexpected("error decoding response body: duplicate field `" + duplicate + "`");
    VersionManifest m;
    auto v = doc.find("version");
    if (v == doc.end()) return std::unexpected(std::string("error decoding response body: missing field `version`"));
    if (!v->is_string())
        return std::unexpected(std::string("error decoding response body: invalid type for `version`: expected a string"));
    m.version = v->get<std::string>();
    auto url = optional_text(doc, "release_url");
    if (!url) return std::unexpected("error decoding response body: " + url.error());
    auto at = optional_text(doc, "published_at");
    if (!at) return std::unexpected("error decoding response body: " + at.error());
    m.release_url = std::move(*url);
    m.published_at = std::move(*at);
    return m;
}

}  // namespace orvo::updater
