// The MCP endpoint's reading of a request body and its key check, on any
// bytes: a body reads the same with white space around it, every answer
// built for a request is one JSON object that gives its id back, and the key
// check passes only the scheme word, one space and the exact key.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/mcp_server/jsonrpc.h"
#include "server/mcp_server/mcp_guard.h"

namespace fuzz = orvo::fuzz;
namespace mcp = orvo::server::mcp_server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto request = mcp::parse_jsonrpc_request(text);
    const auto padded = mcp::parse_jsonrpc_request(" \r\n\t" + std::string(text) + "\n ");
    ORVO_FUZZ_CHECK(request.has_value() == padded.has_value());
    if (request) {
        ORVO_FUZZ_CHECK(padded->method == request->method);
        ORVO_FUZZ_CHECK(*padded->id == *request->id);
        const auto answer = nlohmann::json::parse(mcp::jsonrpc_result(*request->id, *request->params), nullptr, false);
        ORVO_FUZZ_CHECK(answer.is_object());
        ORVO_FUZZ_CHECK(answer.contains("id") == !request->id->is_null());
        const auto error = nlohmann::json::parse(mcp::jsonrpc_error(*request->id, -32601, request->method), nullptr, false);
        ORVO_FUZZ_CHECK(error.is_object() && error["error"]["code"] == -32601);
    } else {
        ORVO_FUZZ_CHECK(!request.error().empty());
    }

    // The bytes as an Authorization value against a fixed key.
    const std::string key = "k3y";
    const auto refusal = mcp::mcp_api_key_refusal(key, text);
    if (!refusal) {
        ORVO_FUZZ_CHECK(text.size() == 7 + key.size() && text.substr(6, 1) == " " && text.substr(7) == key);
    }
    ORVO_FUZZ_CHECK(mcp::mcp_api_key_refusal("", text).has_value());
    return 0;
}
