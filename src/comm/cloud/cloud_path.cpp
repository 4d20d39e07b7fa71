#include "comm/cloud/cloud_path.h"

#include <optional>

#include "net/http_types.h"
#include "net/url.h"

namespace orvo::comm {

namespace {

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Parsed {
    std::string scheme, host, port, path;
};

std::optional<Parsed> parse(std::string_view url) {
    auto parts = net::parse_url(url);
    if (!parts) return std::nullopt;
    return Parsed{parts->scheme, lower(parts->host), parts->effective_port, parts->path};
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
    // A segment of dots alone would move up the path (clients and servers
    // squash "/../"): its dots are encoded too.
    if (segment == "." || segment == "..") return segment.size() == 1 ? "%2E" : "%2E%2E";
    return net::percent_encode(segment);
}

std::string api_path(std::initializer_list<std::string_view> segments) {
    std::string out = "/api/v1";
    for (auto s : segments) {
        out += '/';
        out += encode_path_segment(s);
    }
    return out;
}

std::string url_for_log(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    return std::string(cut == std::string_view::npos ? url : url.substr(0, cut));
}

bool under_api_base(std::string_view base, std::string_view url) {
    auto b = parse(base), u = parse(url);
    if (!b || !u) return false;
    if (b->scheme != u->scheme || b->host != u->host || b->port != u->port || b->port.empty()) return false;
    std::string prefix = b->path;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (prefix.empty()) return true;
    if (!u->path.starts_with(prefix)) return false;
    return u->path.size() == prefix.size() || u->path[prefix.size()] == '/';
}

bool is_loopback_http(std::string_view url) {
    auto parts = net::parse_url(url);
    if (!parts || parts->scheme != "http") return false;
    if (lower(parts->host) == "localhost") return true;
    return parts->host_is_ip && (parts->host.starts_with("127.") || parts->host == "::1");
}

}  // namespace orvo::comm
