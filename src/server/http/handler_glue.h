#pragma once
// What every HTTP handler is written against: its inputs taken from the
// request (path parameters, body, JSON body) and its answers (a JSON value,
// or {"error": message} with the status of the error's kind).
//
//   auto id = extract_path_param(req);
//   if (!id) return std::move(id.error());        // the rejection answer
//   auto body = extract_json_body(req);
//   if (!body) return std::move(body.error());
//   auto chat = chat_service(state).get_chat(*id);  // the work sits in a service
//   if (!chat) return core_error_response(chat.error());
//   return json_response(to_json(*chat));
//
// A rejection is a plain-text answer given before the handler does any work.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_record.h"
#include "net/http_types.h"
#include "types/error.h"

namespace orvo::server {

// Largest request body any handler reads.
inline constexpr std::size_t kMaxBodyBytes = 2'097'152;

// A handler input, or the answer that refuses the request.
template <class T>
using Extracted = std::expected<T, net::Response>;

// 200 with the value written compactly as application/json.
net::Response json_response(const nlohmann::json& value);
// {"error": message} as application/json; the caller sets the status (200 until then).
net::Response error_json_response(std::string_view message);
// The same with its status.
net::Response error_json_response(int status, std::string_view message);
// Status and display text of a shared error; errors answered 500 are logged
// once as "handler error".
std::pair<int, std::string> error_to_http(const types::CoreError& err);
// error_to_http followed by error_json_response.
net::Response core_error_response(const types::CoreError& err);
// json_response of a value, or core_error_response of the error.
net::Response result_response(const types::Result<nlohmann::json>& result);
// A plain-text refusal.
net::Response rejection(int status, std::string text);

// The route's single path parameter, percent-decoded and valid UTF-8.
Extracted<std::string> extract_path_param(const net::Request& req);
// Several parameters read together, by name, in the order asked.
Extracted<std::vector<std::string>> extract_path_params(const net::Request& req,
                                                       std::initializer_list<std::string_view> names);
// The whole body, at most kMaxBodyBytes.
Extracted<std::string> extract_body_bytes(const net::Request& req);
// Whether a Content-Type value names JSON: application/json or application/*+json.
bool is_json_content_type(std::string_view value);
// The body as a JSON value (a repeated member keeps the later value).
Extracted<nlohmann::json> extract_json_body(const net::Request& req);

namespace detail {
Extracted<std::string> json_body_text(const net::Request& req);
net::Response json_body_failure(std::string_view body, const core::JsonError& err);
}  // namespace detail

// The body read as a typed record (core/json_record.h); a value that does
// not fit the record answers 422 with the path of the offending value.
template <class T>
Extracted<T> extract_json_body_as(const net::Request& req) {
    auto text = detail::json_body_text(req);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = core::read_json<T>(*text);
    if (!value) return std::unexpected(detail::json_body_failure(*text, value.error()));
    return std::move(*value);
}

// The members of a JSON request body, read by one rule for every handler:
// a string only when the member is a JSON string, a boolean only when it is
// true or false, an i64 only when it is an integer JSON number within range
// (1.5, 1.0 and 2^63 are not). A body that is not an object has no members.
// The reader refers to the body; keep the body alive while it is used.
//
//   BodyMembers in(*body);
//   if (auto name = in.string("name")) profile.name = *name;
class BodyMembers {
public:
    explicit BodyMembers(const nlohmann::json& body);

    // Whether the member is present (any type, null included).
    bool has(std::string_view key) const;
    // Whether the member is present and null.
    bool is_null(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> i64(std::string_view key) const;
    // The member itself, or null when absent.
    const nlohmann::json* find(std::string_view key) const;

private:
    const nlohmann::json* body_;
};

// The path ("items[0].name") of the innermost value of `text` around the
// byte at line/column of a reader error; empty for the top level.
std::string json_value_path_at(std::string_view text, std::size_t line, std::size_t column);

}  // namespace orvo::server
