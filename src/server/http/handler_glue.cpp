/*
 * Takes a handler's inputs out of a request and builds its answers. Each extractor returns either
 * the value or a ready plain-text rejection, which the handler can return as it is. A JSON body
 * passes the content type check, then the size limit, then the parser; a parser error goes to
 * json_body_failure, which may read the text a second time to name the offending value. Service
 * errors leave by another way: status_of picks the status from the error's kind, and the answer is
 * a JSON object.
 */
#include "server/http/handler_glue.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::server {

namespace {

// Built on first use; C++ makes the initialisation of a local static thread-safe, so handlers on
// several threads can share it.
const core::Logger& handlers_log() {
    static const core::Logger l("orvo_server::handlers");
    return l;
}

using types::CoreError;

int status_of(CoreError::Kind kind) {
    using K = CoreError::Kind;
    // There is no default case, so a compiler with switch warnings on can point out a kind added
    // later. The return after the switch covers values outside the enum.
    switch (kind) {
        case K::UserNotFound: return 404;
        case K::InvalidCredentials: return 401;
        case K::EmailExists: return 409;
        case K::InvalidToken: return 401;
        case K::Unauthorized: return 401;
        case K::NotFound: return 404;
        case K::ContextOverflow: return 413;
        case K::RateLimit: return 429;
        case K::Validation: return 400;
        case K::Database:
        case K::Migration:
        case K::Config:
        case K::DataDir:
        case K::PortInUse:
        case K::Server:
        case K::Io:
        case K::Internal: return 500;
    }
    return 500;
}

bool is_token_char(char c) {
    // Where char is signed, bytes from 0x80 are negative and fail the first test; where it is
    // unsigned, the second one catches them.
    if (c <= 32 || c >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Byte offset of a reader position (lines from 1, column = bytes read on the line).
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t off = 0;
    for (std::size_t l = 1; l < line && off < text.size(); ++off) {
        if (text[off] == '\n') ++l;
    }
    return std::min(text.size(), off + column);
}

// Walks one value; gives the path of the innermost value whose text holds `target`.
std::optional<std::string> walk(core::JsonReader& r, const std::string& path, std::size_t target) {
    auto kind = r.peek();
    if (!kind) return std::nullopt;
    std::size_t start = r.offset();
    if (*kind == core::JsonKind::object) {
        if (!r.begin_object()) return std::nullopt;
        for (;;) {
            std::string_view key;
            auto more = r.next_key(key);
            if (!more) return std::nullopt;
            if (!*more) break;
            std::string child = path.empty() ? std::string(key) : path + "." + std::string(key);
            // Children are tried before the container itself, so the deepest match wins.
            if (auto found = walk(r, child, target)) return found;
        }
    } else if (*kind == core::JsonKind::array) {
        if (!r.begin_array()) return std::nullopt;
        for (std::size_t i = 0;; ++i) {
            auto more = r.next_element();
            if (!more) return std::nullopt;
            if (!*more) break;
            if (auto found = walk(r, path + "[" + std::to_string(i) + "]", target)) return found;
        }
    } else {
        if (!r.skip_value()) return std::nullopt;
        // The target counts bytes already read, so one equal to start means nothing of this scalar
        // had been read yet. With start 5 and the reader ending at 7, targets 6 and 7 match and 5
        // does not.
        if (target > start && target <= r.offset()) return path;
        return std::nullopt;
    }
    // Reached when no child matched, for instance when the target lies on a bracket, a comma or a
    // key. Here start itself counts, unlike for a scalar.
    if (target >= start && target <= r.offset()) return path;
    return std::nullopt;
}

}  // namespace

net::Response json_response(const nlohmann::json& value) { return net::Response::json(200, core::dump_json(value)); }

net::Response error_json_response(std::string_view message) {
    return net::Response::json(200, core::dump_json(nlohmann::json{{"error", std::string(message)}}));
}

net::Response error_json_response(int status, std::string_view message) {
    auto r = error_json_response(message);
    r.status = status;
    return r;
}

std::pair<int, std::string> error_to_http(const CoreError& err) {
    int status = status_of(err.kind());
    if (status == 500) handlers_log().error("handler error", {{"status", status}, {"error", err.to_string()}});
    return {status, err.to_string()};
}

net::Response core_error_response(const CoreError& err) {
    auto [status, message] = error_to_http(err);
    return error_json_response(status, message);
}

net::Response result_response(const types::Result<nlohmann::json>& result) {
    return result ? json_response(*result) : core_error_response(result.error());
}

net::Response rejection(int status, std::string text) { return net::Response::text(status, std::move(text)); }

Extracted<std::string> extract_path_param(const net::Request& req) {
    // A wrong parameter count comes from how the route was set up, not from the client, hence 500;
    // invalid UTF-8 comes with the request and gets 400.
    if (req.path_params.empty()) return std::unexpected(rejection(500, "No paths parameters found for matched route"));
    if (req.path_params.size() != 1) {
        return std::unexpected(rejection(
            500, "Wrong number of path parameters: expected 1 but got " + std::to_string(req.path_params.size()) +
                     "; several parameters must be read together as one record"));
    }
    const auto& [name, value] = *req.path_params.begin();
    if (!core::is_valid_utf8(value)) {
        return std::unexpected(rejection(400, "Invalid URL: Invalid UTF-8 in `" + name + "`"));
    }
    return value;
}

Extracted<std::vector<std::string>> extract_path_params(const net::Request& req,
                                                       std::initializer_list<std::string_view> names) {
    if (req.path_params.empty()) return std::unexpected(rejection(500, "No paths parameters found for matched route"));
    // As long as names holds no repeats, equal counts and a successful lookup of every name mean
    // that no parameter of the route goes unread.
    if (req.path_params.size() != names.size()) {
        return std::unexpected(rejection(500, "Wrong number of path parameters: expected " +
                                                  std::to_string(names.size()) + " but got " +
                                                  std::to_string(req.path_params.size())));
    }
    // Filled in the order of names, not of the map, so callers can pick values by position.
    std::vector<std::string> out;
    for (auto name : names) {
        auto it = req.path_params.find(std::string(name));
        if (it == req.path_params.end()) {
            return std::unexpected(rejection(500, "No path parameter named `" + std::string(name) + "` on this route"));
        }
        if (!core::is_valid_utf8(it->second)) {
            return std::unexpected(rejection(400, "Invalid URL: Invalid UTF-8 in `" + it->first + "`"));
        }
        out.push_back(it->second);
    }
    return out;
}

Extracted<std::string> extract_body_bytes(const net::Request& req) {
    // The body is already in memory at this point; the limit keeps a larger one from being copied
    // and parsed. Exactly 2,097,152 bytes still pass.
    if (req.body.size() > kMaxBodyBytes) {
        return std::unexpected(rejection(413, "Failed to buffer the request body: length limit exceeded"));
    }
    return req.body;
}

bool is_json_content_type(std::string_view value) {
    // One control or non-ASCII byte anywhere refuses the whole value, parameters after the
    // semicolon included; a tab is let through.
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    auto semi = value.find(';');
    // Without a semicolon semi is npos, and substr takes the whole value.
    auto essence = value.substr(0, semi);
    essence = core::trim_spaces_and_tabs(essence);
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    auto type = essence.substr(0, slash);
    auto subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    auto t = core::ascii_lowercase(type);
    auto s = core::ascii_lowercase(subtype);
    // The length test demands something ahead of the suffix: "problem+json" passes, a bare "+json"
    // does not.
    return t == "application" && (s == "json" || (s.size() > 5 && s.ends_with("+json")));
}

namespace detail {

Extracted<std::string> json_body_text(const net::Request& req) {
    auto ct = req.headers.get("content-type");
    // Tested before the size, so an oversized body of the wrong type gets 415 rather than 413.
    if (!ct || !is_json_content_type(*ct)) {
        return std::unexpected(rejection(415, "Expected request with `Content-Type: application/json`"));
    }
    return extract_body_bytes(req);
}

net::Response json_body_failure(std::string_view body, const core::JsonError& err) {
    // Only data errors get 422 and a path in front of the text, as in "items[0].name: ". The
    // prefix is dropped when the error has no position or the path comes back empty.
    if (err.category != core::JsonErrorCategory::data) {
        return rejection(400, "Failed to parse the request body as JSON: " + err.text());
    }
    std::string path = err.has_position() ? json_value_path_at(body, err.line, err.column) : std::string();
    return rejection(422, "Failed to deserialize the JSON body into the target type: " +
                              (path.empty() ? std::string() : path + ": ") + err.text());
}

}  // namespace detail

Extracted<nlohmann::json> extract_json_body(const net::Request& req) {
    auto text = detail::json_body_text(req);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = core::parse_json(*text);
    if (!value) return std::unexpected(detail::json_body_failure(*text, value.error()));
    return std::move(*value);
}

// Walks the text afresh from its start, a cost paid only after a failure. A read error or a target
// outside the value gives the same empty string as the top level.
std::string json_value_path_at(std::string_view text, std::size_t line, std::size_t column) {
    core::JsonReader r(text);
    auto found = walk(r, std::string(), offset_of(text, line, column));
    return found.value_or(std::string());
}

// A body that is not an object is stored as a null pointer, so find has one case to test and the
// readers built on it report every member as absent.
BodyMembers::BodyMembers(const nlohmann::json& body) : body_(body.is_object() ? &body : nullptr) {}

const nlohmann::json* BodyMembers::find(std::string_view key) const {
    if (body_ == nullptr) return nullptr;
    auto it = body_->find(key);
    // Points into the body itself, so it must not outlive the body or the member's removal.
    return it == body_->end() ? nullptr : &*it;
}

bool BodyMembers::has(std::string_view key) const { return find(key) != nullptr; }

bool BodyMembers::is_null(std::string_view key) const {
    const auto* v = find(key);
    return v != nullptr && v->is_null();
}

std::optional<std::string> BodyMembers::string(std::string_view key) const {
    const auto* v = find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> BodyMembers::boolean(std::string_view key) const {
    const auto* v = find(key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> BodyMembers::i64(std::string_view key) const {
    const auto* v = find(key);
    if (v == nullptr) return std::nullopt;
    // Must come before the is_number_integer test, which is true for unsigned numbers as well:
    // 9223372036854775808 would pass there and turn negative in the conversion. Here it gives
    // nothing, while 9223372036854775807 is returned.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace orvo::server
