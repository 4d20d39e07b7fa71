#include "comm/tunnel/tunnel_request.h"

#include <algorithm>

#include "net/http_types.h"

namespace orvo::comm {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Whether a comma-separated value holds `token`, letter case ignored.
bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        auto item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (iequal(item, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Headers that describe this hop or claim where the request came from:
// none of them reaches the local server.
bool dropped_header(std::string_view name) {
    auto n = lowered(name);
    static constexpr std::string_view exact[] = {
        "connection",     "keep-alive", "transfer-encoding", "te",        "trailer",          "upgrade",
        "content-length", "expect",     "forwarded",         "x-real-ip", "proxy-connection",
    };
    for (auto e : exact)
        if (n == e) return true;
    return n.starts_with("x-forwarded-") || n.starts_with("proxy-");
}

}  // namespace

std::optional<std::string> normalise_request_path(std::string_view raw_path) {
    if (!raw_path.starts_with('/')) return std::nullopt;
    const std::string decoded = net::percent_decode(raw_path);
    for (unsigned char c : decoded) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    std::vector<std::string_view> segments;
    bool trailing_slash = false;
    std::string_view rest = std::string_view(decoded).substr(1);
    for (;;) {
        auto slash = rest.find('/');
        auto seg = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        if (last) {
            trailing_slash = seg.empty() || seg == "." || seg == "..";
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (auto seg : segments) {
        out.push_back('/');
        out.append(seg);
    }
    if (out.empty() || trailing_slash) out.push_back('/');
    return out;
}

std::string forwarded_bytes(const TunnelRequest& r) {
    std::string target;
    std::string_view rest = r.path;
    while (!rest.empty()) {
        // Every piece between slashes is encoded again; the slashes stay.
        auto slash = rest.find('/', 1);
        auto seg = rest.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        target.push_back('/');
        target += net::percent_encode(seg);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (target.empty()) target = "/";
    if (r.query) target += "?" + *r.query;

    std::string out;
    out.reserve(256 + r.body.size());
    out += r.method + " " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
    if (r.websocket) {
        out += "Connection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
        return out;
    }
    if (!r.body.empty() || (r.method != "GET" && r.method != "HEAD")) {
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    out += r.body;
    return out;
}

TunnelRequestReader::TunnelRequestReader() : reader_(kTunnelHeadLimit, kTunnelBodyLimit) {}

TunnelRequestReader::~TunnelRequestReader() = default;

bool TunnelRequestReader::head_done() const { return reader_.head_done(); }

TunnelRequestReader::Status TunnelRequestReader::feed(std::string_view bytes) {
    if (status_ != Status::NeedMore) {
        if (status_ == Status::Done && request_.websocket) request_.leftover.append(bytes);
        return status_;
    }
    switch (reader_.feed(bytes)) {
        case net::RequestReader::Status::NeedMore:
            break;
        case net::RequestReader::Status::Done:
            finish();
            break;
        case net::RequestReader::Status::Failed:
            fault_ = reader_.fault() == net::RequestReadFault::HeadTooLarge   ? TunnelRequestFault::HeadTooLarge
                     : reader_.fault() == net::RequestReadFault::BodyTooLarge ? TunnelRequestFault::BodyTooLarge
                                                                              : TunnelRequestFault::Malformed;
            status_ = Status::Failed;
            break;
    }
    return status_;
}

void TunnelRequestReader::finish() {
    auto& msg = reader_.message();
    TunnelRequest r;
    r.method = std::move(msg.method);
    r.raw_target = std::move(msg.target);
    std::string_view target = r.raw_target;
    if (!target.starts_with('/')) {
        fault_ = TunnelRequestFault::NotOriginForm;
        status_ = Status::Failed;
        request_ = std::move(r);
        return;
    }
    auto q = target.find('?');
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    auto path = normalise_request_path(target.substr(0, q));
    if (!path) {
        fault_ = TunnelRequestFault::Malformed;
        status_ = Status::Failed;
        request_ = std::move(r);
        return;
    }
    r.path = std::move(*path);
    std::string_view upgrade, connection, key, version;
    for (const auto& [name, value] : msg.fields) {
        if (iequal(name, "upgrade")) upgrade = value;
        if (iequal(name, "connection")) connection = value;
        if (iequal(name, "sec-websocket-key")) key = value;
        if (iequal(name, "sec-websocket-version")) version = value;
        if (!dropped_header(name)) r.headers.emplace_back(name, value);
    }
    r.websocket = r.method == "GET" && has_token(upgrade, "websocket") && has_token(connection, "upgrade") &&
                  !key.empty() && version == "13" && msg.body.empty();
    r.body = std::move(msg.body);
    if (r.websocket) r.leftover = std::move(reader_.rest());
    request_ = std::move(r);
    status_ = Status::Done;
}

}  // namespace orvo::comm
