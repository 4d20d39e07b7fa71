#pragma once
// OpenAI-compatible model services running on this computer (LM Studio,
// vLLM, llama.cpp's server, text-generation-webui, Ollama's /v1), found by
// asking a short fixed list of loopback ports for GET /v1/models. Only
// 127.0.0.1 is ever asked, never another host, with no key and no redirect
// followed, so the first answer can be offered to a new user in one click.
//
//   auto found = find_local_services(local_service_ports(core::env::get(kLocalModelPortsVar)));
//   // found[0].base_url == "http://127.0.0.1:1234/v1", found[0].models == {"qwen3-4b", ...}
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/router.h"

namespace orvo::server {

// The environment variable that replaces the list of ports: numbers
// separated by commas or blanks ("1234,8080"). Tests point it at a fake.
inline constexpr const char* kLocalModelPortsVar = "ORVO_LOCAL_MODEL_PORTS";

// The ports asked when the variable is not set: LM Studio, vLLM,
// llama.cpp's server, text-generation-webui, Ollama.
inline constexpr std::uint16_t kDefaultLocalModelPorts[] = {1234, 8000, 8080, 5000, 11434};

// The ports named by the variable's value, in its order, repeats and
// entries that are not port numbers (1 to 65535) left out; the default
// list when the value is absent or names none.
std::vector<std::uint16_t> local_service_ports(const std::optional<std::string>& value);

// One service that answered with a model list.
struct LocalService {
    std::string base_url;             // "http://127.0.0.1:<port>/v1"
    std::vector<std::string> models;  // in the service's order
};

// The services among `ports` that list at least one model, in the ports'
// order. The ports are asked at once; each may take `timeout`.
std::vector<LocalService> find_local_services(const std::vector<std::uint16_t>& ports,
                                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

// GET /local-models/services: {"services": [{"baseUrl", "models"}]}, always 200.
net::Handler local_services_handler(std::vector<std::uint16_t> ports);

}  // namespace orvo::server
