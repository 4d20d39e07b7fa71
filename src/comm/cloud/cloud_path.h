#pragma once
// Paths and addresses of the OrvoAI REST API.
//
//   comm::api_path({"bots", client.bot_id(), "channels", channel_id, "messages"})
//       -> "/api/v1/bots/b%201/channels/a%2Fb%3Fc/messages"
//
// Every segment is percent-encoded on its own (A-Z a-z 0-9 - . _ ~ kept,
// every other byte %HH in upper case; a segment "." or ".." has its dots
// encoded), so no id can change the path or add a query. Callers pass raw keys; the builder encodes them.
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvo::comm {

// One segment, percent-encoded.
std::string encode_path_segment(std::string_view segment);

// "/api/v1/" followed by the encoded segments, joined with "/".
std::string api_path(std::initializer_list<std::string_view> segments);

// `url` without its query and fragment, for logs: a signed address's query
// is a credential.
std::string url_for_log(std::string_view url);

// Whether `url` lies under the API base `base`: the same scheme, host
// (without regard to case) and port (the scheme's default filled in), and a
// path that is the base's path or below it segment by segment ("/v1" does
// not cover "/v10"). Either one unreadable: false.
bool under_api_base(std::string_view base, std::string_view url);

// Whether `url` is an http address of this machine (127.0.0.0/8, ::1,
// localhost).
bool is_loopback_http(std::string_view url);

}  // namespace orvo::comm
