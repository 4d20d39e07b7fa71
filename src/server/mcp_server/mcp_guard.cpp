/*
 * Decides whether a request carries the MCP key and builds the 401 answer when it does not.
 * mcp_api_key_guard passes the Authorization header to mcp_api_key_refusal and turns a refusal
 * into a response; an empty optional means the request may go on.
 */
#include "server/mcp_server/mcp_guard.h"

#include <nlohmann/json.hpp>

#include "core/hash.h"

namespace orvo::server::mcp_server {
namespace {

bool tab_or_visible_ascii(std::string_view s) {
    // Unsigned, so that bytes from 0x80 up compare as above 0x7e and not as negative numbers.
    for (unsigned char c : s) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view key_refusal_text(KeyRefusal refusal) {
    switch (refusal) {
        case KeyRefusal::KeyRequired:
            return kKeyRequired;
        case KeyRefusal::BadHeaderFormat:
            return kBadHeaderFormat;
        case KeyRefusal::InvalidKey:
            break;
    }
    return kInvalidKey;
}

net::Response mcp_unauthorized_response(KeyRefusal refusal) {
    // The id is written as null here, whereas jsonrpc_error leaves a null id out.
    const nlohmann::json body = {{"jsonrpc", "2.0"},
                                 {"id", nullptr},
                                 {"error", {{"code", -32000}, {"message", std::string(key_refusal_text(refusal))}}}};
    auto r = net::Response::json(401, body.dump());
    std::string challenge = R"(Bearer realm="orvo")";
    // A missing key gets the bare challenge, with no error attribute.
    if (refusal == KeyRefusal::BadHeaderFormat) challenge += R"(, error="invalid_request")";
    if (refusal == KeyRefusal::InvalidKey) challenge += R"(, error="invalid_token")";
    r.headers.set("WWW-Authenticate", challenge);
    return r;
}

std::optional<KeyRefusal> mcp_api_key_refusal(std::string_view key, std::optional<std::string_view> authorization) {
    // A header with control or non-ASCII bytes is treated as if it were absent.
    if (!authorization || !tab_or_visible_ascii(*authorization)) return KeyRefusal::KeyRequired;
    const auto space = authorization->find(' ');
    if (space == std::string_view::npos || !ascii_iequals(authorization->substr(0, space), "Bearer")) {
        return KeyRefusal::BadHeaderFormat;
    }
    // "bearer abc" presents "abc"; a second space would become part of the key and fail the
    // comparison.
    const auto presented = authorization->substr(space + 1);
    // Without the empty check, "Bearer " with nothing after it would match a process that has no
    // key.
    if (key.empty() || !core::constant_time_equal(presented, key)) return KeyRefusal::InvalidKey;
    return std::nullopt;
}

std::optional<net::Response> mcp_api_key_guard(std::string_view key, const net::Request& req) {
    if (auto refusal = mcp_api_key_refusal(key, req.headers.get("authorization"))) {
        return mcp_unauthorized_response(*refusal);
    }
    return std::nullopt;
}

}  // namespace orvo::server::mcp_server
