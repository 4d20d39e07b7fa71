#pragma once
// Local model discovery: whether a local Ollama server runs, which models it
// holds, and the "ollama" rows of the model catalogue kept in step with it.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/router.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// Where the local Ollama server is and how long each request may take.
struct LocalModelsOptions {
    std::string base_url = "http://localhost:11434";
    std::chrono::milliseconds probe_timeout{2000};
    std::chrono::milliseconds list_timeout{5000};
};

// What one discovery found.
struct LocalModelsStatus {
    bool available = false;
    std::vector<std::string> models;  // in Ollama's order, duplicates kept
};

// The display name of an Ollama model name: ":latest" taken off the end
// (repeatedly), ':' and '-' made blanks, each word's first character
// upper-cased, words joined by one blank ("qwen2.5-coder:7b" gives
// "Qwen2.5 Coder 7b").
std::string ollama_display_name(std::string_view name);

// Probes the server, lists its models and brings the "ollama" rows in line
// (ProviderService::sync_local_models, named by ollama_display_name). When
// the list cannot be read after a successful probe the rows are left alone
// (a failed read says nothing about what Ollama holds).
LocalModelsStatus discover_local_models(const db::Store& store, const LocalModelsOptions& options);

// GET /local-models/status: {"available": bool, "models": [names]}, always 200.
net::Handler local_models_status_handler(std::shared_ptr<db::Store> store, LocalModelsOptions options = {});

}  // namespace orvo::server
