#pragma once
// HTTP clients of the providers and the one streamed exchange both HTTP
// providers run: post the request, wait for the answer's head, then hand the
// body's lines to a stream parser on a detached reader task.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_headers.h"
#include "ai/provider.h"
#include "ai/sse.h"
#include "net/http_client.h"

namespace orvo::ai {

// For plain request and answer exchanges: 10 s to connect, 30 s in all.
std::shared_ptr<net::HttpClient> build_request_client();
// For streamed answers: 10 s to connect, no overall limit, at most 60 s
// between two reads of the body.
std::shared_ptr<net::HttpClient> build_streaming_client();

// A header lookup over received headers.
HeaderLookup header_lookup(const net::Headers& headers);

// Text of an error body: UTF-8, undecodable bytes replaced.
std::string body_text(std::string_view body);

class SecretRedactor;

// The error with every secret of `secrets` taken out of its texts.
ProviderError redacted(const ProviderError& e, const SecretRedactor& secrets);

// What one streamed exchange needs besides the parser. The error callbacks
// are given texts already cleaned of the request's secrets
// (secret_redaction.h), and what they give back is cleaned again.
struct StreamExchange {
    std::shared_ptr<net::HttpClient> client;
    net::HttpRequest request;
    // The error of a request that got no answer (connection, TLS, URL).
    std::function<ProviderError(const net::HttpError&)> transport_error;
    // The error of an answer whose status is not 2xx, with its headers.
    std::function<ProviderError(int status, std::string_view body, const HeaderLookup& headers)> http_error;
    // The rate-limit record of a 2xx answer, when its headers carry one.
    std::function<std::optional<RateLimitInfo>(const HeaderLookup&)> rate_limit;
};

using ParserFactory = std::function<std::unique_ptr<LineParser>(std::function<bool(StreamEvent)> emit)>;

// Sends the request on a reader task and blocks until the answer's head is
// known. A service silent for the request's read limit (its read_timeout,
// else stream_read_limit) fails with read_limit_text, before the answer
// (a Request error) or in its body (an Error event). A failure before streaming is the ProviderError; otherwise the
// events come on the returned receiver. When the receiver goes away the
// reader stops and the transfer is closed. No error text, logged line or
// body line given to the parser holds a secret the request carried.
StreamResult run_stream_exchange(StreamExchange exchange, ParserFactory make_parser);

}  // namespace orvo::ai
