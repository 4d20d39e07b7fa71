/*
 * Builds the profile as JSON and posts it to the running program with a client made for this one
 * request. The result of the send goes back unchanged, so judging the HTTP status is left to the
 * caller.
 */
#include "support/program_provider.h"

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::test {

std::expected<net::HttpResponse, net::HttpError> add_compatible_provider(const OrvoProcess& orvo,
                                                                         std::string_view base_url,
                                                                         std::string_view api_key,
                                                                         std::string_view name) {
    // The provider and model are fixed; the base URL is what directs the profile to the test's own
    // service.
    const nlohmann::json profile = {{"name", std::string(name)},
                                    {"provider", "deepseek"},
                                    {"apiKey", std::string(api_key)},
                                    {"model", "fake-model"},
                                    {"baseUrl", std::string(base_url)}};
    net::HttpClient http;
    return http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers", profile.dump()));
}

}  // namespace orvo::test
