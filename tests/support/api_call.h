#pragma once
// One request to the real program's HTTP API and its answer, for tests
// that check status, body and content type.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/orvo_process.h"

namespace orvo::test {

struct ApiAnswer {
    int status = 0;  // 0 when no answer came (body: the client's error)
    std::string body;
    std::string content_type;
    nlohmann::json value() const { return nlohmann::json::parse(body, nullptr, false); }
};

// `method` to the program's `path` ("/api/v1/..."), with `body` sent as
// `content_type` when given.
ApiAnswer api_call(const OrvoProcess& orvo, const std::string& method, const std::string& path,
                   std::optional<std::string> body = std::nullopt, const std::string& content_type = "application/json");

}  // namespace orvo::test
