#pragma once
// Adds a provider profile for an OpenAI-compatible service (model
// "fake-model") to a running program, as the interface does, over
// POST /api/v1/providers: the program's answer, or why there was none.
#include <expected>
#include <string_view>

#include "net/http_client.h"
#include "support/orvo_process.h"

namespace orvo::test {

std::expected<net::HttpResponse, net::HttpError> add_compatible_provider(const OrvoProcess& orvo,
                                                                         std::string_view base_url,
                                                                         std::string_view api_key,
                                                                         std::string_view name = "Compatible service");

}  // namespace orvo::test
