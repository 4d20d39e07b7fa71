#pragma once
// Reading the answers of the OrvoAI REST API into strict records.
//
//   auto kinns = comm::decode_cloud_answer<KinnsResponse>(body);  // "decode response: ..."
//
// Decode messages name the rule and the place (line and column), never the
// value that broke it: an answer may carry a credential.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "comm/cloud/cloud_client.h"
#include "core/json_record.h"

namespace orvo::comm {

// "decode response: {}" with the reader's message, the offending value
// left out ("invalid type: string, expected i64 at line 1 column 12").
std::string cloud_decode_failure(const core::JsonError& error);
// The same message without the "decode response: " lead.
std::string cloud_decode_detail(const core::JsonError& error);

// One whole answer body as a T.
template <class T>
std::expected<T, std::string> decode_cloud_answer(std::string_view body) {
    auto v = core::read_json<T>(body);
    if (!v) return std::unexpected(cloud_decode_failure(v.error()));
    return std::move(*v);
}

// A request through cloud_send whose whole answer is read as a T.
template <class T>
std::expected<T, std::string> cloud_record_call(const CloudClient& client, std::string_view method,
                                                const std::string& path,
                                                std::optional<std::string> json_body = std::nullopt) {
    auto text = cloud_send(client, method, path, std::move(json_body));
    if (!text) return std::unexpected(std::move(text.error()));
    return decode_cloud_answer<T>(*text);
}

// An answer whose content nobody reads: any one JSON document, or an empty
// body (a 204 or an empty 2xx is the usual success of a removal).
std::expected<void, std::string> accept_any_answer(std::string_view body);

// An answer that must be one JSON document (an empty body fails).
std::expected<void, std::string> expect_json_answer(std::string_view body);

}  // namespace orvo::comm
