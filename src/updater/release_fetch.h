#pragma once
// GET requests to the release server. Redirects are followed here, at most
// 10, and only to URLs the release server may have (https, or http to a
// loopback host), so an answer never comes over a downgraded link.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "updater/update_error.h"

namespace orvo::updater {

// Whether `url` may be fetched from: https, or http to a loopback host.
bool release_url_allowed(std::string_view url);

// The body of a 2xx answer (at most `max_bytes`). Another status fails with
// `status_prefix` + "503 Service Unavailable"; a failure of the exchange is
// an Http error. `options.timeout` bounds all hops together.
std::expected<std::string, UpdateError> fetch_release_text(const net::HttpClient::Options& options, std::string url,
                                                           std::string_view status_prefix,
                                                           std::size_t max_bytes = 1 << 20);

// A 2xx body handed to `on_chunk` as it arrives, after `on_length` learnt
// the announced length (0 when none). `on_chunk` returning false ends the
// transfer with the error `stop_reason`.
struct ReleaseStream {
    std::function<void(std::uint64_t total)> on_length;
    std::function<bool(std::string_view chunk)> on_chunk;
};
std::expected<void, UpdateError> fetch_release_stream(const net::HttpClient::Options& options, std::string url,
                                                      std::string_view status_prefix, const ReleaseStream& stream);

}  // namespace orvo::updater
