#pragma once
// Gzip of answer bodies for clients that accept it: the top-level routes,
// the API and the web-interface files (not the sockets, the app files or
// the app script, which are served as they are).
//
//   root.get("/health", compressed(health_check));
#include <string>
#include <string_view>

#include "server/http/accept_encoding.h"
#include "server/http/middleware.h"

namespace orvo::server {

// Bodies up to this size are sent as they are.
inline constexpr std::size_t kMinCompressedBytes = 32;

// `data` as one gzip member (RFC 1952).
std::string gzip_compress(std::string_view data);

// Runs `next`, then gzips the answer when the request accepts gzip, the
// body is larger than kMinCompressedBytes, its type is compressible and it
// is neither streamed nor encoded already, and the gzip form is smaller;
// such an answer carries Content-Encoding gzip. Answers of a compressible type get
// "Vary: accept-encoding" either way.
net::Response response_compression(net::Request& req, const NextFn& next);

// `handler` inside response_compression.
NextFn compressed(NextFn handler);

}  // namespace orvo::server
