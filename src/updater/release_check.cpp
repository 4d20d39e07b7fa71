/*
 * Finds out whether a newer release exists. release_base_url settles which server to ask;
 * check_for_update takes such a URL, fetches and parses the manifest, compares the versions and
 * adds how this copy was installed. A failed exchange or a bad manifest is an error, never "no
 * update".
 */
#include "updater/release_check.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "net/http_client.h"
#include "updater/install_method.h"
#include "updater/release_fetch.h"
#include "updater/release_version.h"
#include "updater/version_manifest.h"

namespace orvo::updater {

nlohmann::json to_json(const UpdateCheckResult& r) {
    nlohmann::json j = {
        {"available", r.available},         {"currentVersion", r.current_version},
        {"latestVersion", r.latest_version}, {"installMethod", r.install_method},
        {"canAutoUpdate", r.can_auto_update},
    };
    if (r.release_url) j["releaseUrl"] = *r.release_url;
    if (r.published_at) j["publishedAt"] = *r.published_at;
    return j;
}

std::expected<std::optional<std::string>, UpdateError> release_base_url(std::string_view configured) {
    std::string url = core::env::get(kReleaseUrlVariable).value_or("");
    // A variable that is set but empty counts as unset.
    if (url.empty()) url = std::string(configured);
    while (!url.empty() && url.back() == '/') url.pop_back();
    // A value made only of slashes ends up here as well, as if none had been given.
    if (url.empty()) return std::optional<std::string>();
    if (!release_url_allowed(url))
        return std::unexpected(UpdateError::message("release server must be an https URL: " + url));
    return std::optional<std::string>(url);
}

std::expected<UpdateCheckResult, UpdateError> check_for_update(std::string_view base_url,
                                                                std::string_view current_version,
                                                                std::string install_method) {
    net::HttpClient::Options options;
    options.user_agent = "orvo/" + std::string(current_version);
    // The version becomes part of a header line, which a line break would split. With unsigned
    // char, bytes from 0x80 up do not turn negative and pass as control characters.
    for (unsigned char c : options.user_agent)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return std::unexpected(UpdateError::http("invalid request: the User-Agent holds a control character"));
    options.timeout = std::chrono::seconds(5);
    auto body = fetch_release_text(options, std::string(base_url) + "/version.json", "version check returned ");
    if (!body) return std::unexpected(body.error());
    auto manifest = parse_version_manifest(*body);
    if (!manifest) return std::unexpected(UpdateError::http(manifest.error()));

    UpdateCheckResult r;
    // The comparison uses normal forms while the result keeps the caller's text: "v1.2.0" against
    // "1.3.0" is available, and currentVersion stays "v1.2.0".
    r.available = update_available(current_version, manifest->version);
    r.current_version = std::string(current_version);
    r.latest_version = manifest->version;
    r.release_url = manifest->release_url;
    r.published_at = manifest->published_at;
    // Must be settled before the next line, which judges the final method.
    r.install_method = install_method.empty() ? detect_install_method() : std::move(install_method);
    r.can_auto_update = can_auto_update(r.install_method);
    return r;
}

}  // namespace orvo::updater
