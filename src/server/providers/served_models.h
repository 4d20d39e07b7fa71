#pragma once
// The models a provider's service lists, read by the program for the
// provider form (a browser page cannot read most local services: they send
// no CORS headers). Each provider type is asked where its API lists models:
// an OpenAI-compatible service at {base}/models, Anthropic at /v1/models,
// Gemini at /v1beta/models and Ollama at /api/tags.
//
//   auto ids = fetch_served_models({.provider = "deepseek", .base_url = url, .api_key = key});
//   if (!ids) reason = ids.error();  // "could not reach http://…/models: connection refused"
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "ai/provider_assembly.h"

namespace orvo::server {

struct ModelListAsk {
    std::string provider;  // the profile's type ("openai", "deepseek", ...)
    std::string base_url;  // empty: the type's default address
    std::string api_key;   // may be empty (Ollama and keyless local services)
};

// The ids the service lists, in its order; otherwise why they could not be
// read, as the form shows it. A key is never sent over plain http to a host
// other than this computer.
std::expected<std::vector<std::string>, std::string> fetch_served_models(
    const ModelListAsk& ask, const ai::ProviderEndpoints& endpoints = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvo::server
