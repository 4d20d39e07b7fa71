#pragma once
// What a request's Accept-Encoding allows, and which answers are worth
// compressing (compression.h uses both).
#include <string_view>

namespace orvo::server {

// Whether an Accept-Encoding value accepts gzip: "gzip" or "x-gzip" (letter
// case ignored) with a quality above 0, or, when neither is named, "*" with a
// quality above 0. A missing or empty value, "identity" alone or a
// malformed quality accept nothing.
bool accepts_gzip(std::string_view accept_encoding);

// Whether answers of this Content-Type are worth compressing: text types
// (text/*, but not text/event-stream), JSON, JavaScript, XML and SVG.
bool compressible_type(std::string_view content_type);

}  // namespace orvo::server
