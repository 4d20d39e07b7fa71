/*
 * Decides from two header values whether an answer may and should be gzipped. accepts_gzip splits
 * Accept-Encoding at commas and has quality() grade the parameters of each member, then lets a
 * named gzip outweigh the wildcard. compressible_type judges the Content-Type on its own, and
 * nothing is kept between calls.
 */
#include "server/http/accept_encoding.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/text.h"

namespace orvo::server {

namespace {

// The quality of one list member's parameters ("q=0.5"): 1 when none is
// given, a negative value when the quality is malformed.
double quality(std::string_view params) {
    double q = 1;
    while (!params.empty()) {
        auto semi = params.find(';');
        auto param = core::trim_spaces_and_tabs(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        // Parameters other than q are skipped; if q is repeated, the last one counts, unless a
        // malformed one has already ended the loop.
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
        auto v = param.substr(2);
        // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
        if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return -1;
        // Refuses a second digit without a point, such as "01" or "10".
        if (v.size() > 1 && v[1] != '.') return -1;
        double value = v[0] - '0';
        double scale = 0.1;
        // Starts past the point: "0.25" adds 2 * 0.1 and then 5 * 0.01. After a leading 1 only
        // zeros pass, so "1.001" is malformed.
        for (char c : v.substr(v.size() > 1 ? 2 : 1)) {
            if (c < '0' || c > '9' || (v[0] == '1' && c != '0')) return -1;
            value += (c - '0') * scale;
            scale /= 10;
        }
        q = value;
    }
    return q;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
    std::optional<double> gzip, any;
    while (!accept_encoding.empty()) {
        auto comma = accept_encoding.find(',');
        auto item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
        auto semi = item.find(';');
        auto coding = core::ascii_lowercase(core::trim_spaces_and_tabs(item.substr(0, semi)));
        double q = semi == std::string_view::npos ? 1 : quality(item.substr(semi + 1));
        if (coding == "gzip" || coding == "x-gzip") {
            // The best of several mentions wins: "gzip;q=0, x-gzip" ends at 1. A malformed quality
            // stores -1, which still counts as naming gzip.
            gzip = std::max(gzip.value_or(-1), q);
        } else if (coding == "*") {
            any = std::max(any.value_or(-1), q);
        }
    }
    // A named gzip settles it, so "gzip;q=0, *" is refused although the wildcard has quality 1.
    if (gzip) return *gzip > 0;
    return any && *any > 0;
}

bool compressible_type(std::string_view content_type) {
    auto type = core::ascii_lowercase(core::trim_spaces_and_tabs(content_type.substr(0, content_type.find(';'))));
    // Must come before the text/ prefix test, which would let event streams through.
    if (type == "text/event-stream") return false;
    if (type.starts_with("text/")) return true;
    if (type == "image/svg+xml" || type == "application/json" || type == "application/javascript" ||
        type == "application/xml" || type == "application/manifest+json") {
        return true;
    }
    // Covers structured suffixes such as application/problem+json.
    return type.starts_with("application/") && (type.ends_with("+json") || type.ends_with("+xml"));
}

}  // namespace orvo::server
