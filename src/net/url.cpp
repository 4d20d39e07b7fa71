#include "net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <set>

namespace orvo::net {
namespace {

struct UrlHandle {
    CURLU* u = curl_url();
    ~UrlHandle() {
        if (u) curl_url_cleanup(u);
    }
    std::string get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return "";
        std::string s(out);
        curl_free(out);
        return s;
    }
};

std::string url_error(CURLUcode code) { return curl_url_strerror(code); }

}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view text) {
    UrlHandle h;
    if (!h.u) return std::unexpected("out of memory");
    std::string s(text);
    if (s.find('\0') != std::string::npos) return std::unexpected("URL contains a NUL byte");
    CURLUcode rc = curl_url_set(h.u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(url_error(rc));
    UrlParts p;
    p.url = h.get(CURLUPART_URL);
    p.scheme = h.get(CURLUPART_SCHEME);
    p.host = h.get(CURLUPART_HOST);
    if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') {
        p.host = p.host.substr(1, p.host.size() - 2);
        if (auto pct = p.host.find('%'); pct != std::string::npos) p.host.resize(pct);  // zone id
        p.host_is_ip = true;
    } else {
        unsigned char buf[4];
        p.host_is_ip = !p.host.empty() && ::inet_pton(AF_INET, p.host.c_str(), buf) == 1;
    }
    p.port = h.get(CURLUPART_PORT);
    p.path = h.get(CURLUPART_PATH);
    if (p.path.empty()) p.path = "/";
    p.effective_port = p.port;
    if (p.effective_port.empty()) {
        if (p.scheme == "http") p.effective_port = "80";
        if (p.scheme == "https") p.effective_port = "443";
    }
    return p;
}

std::expected<std::string, std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
    UrlHandle h;
    if (!h.u) return std::unexpected("out of memory");
    std::string b(base), r(reference);
    CURLUcode rc = curl_url_set(h.u, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(url_error(rc));
    rc = curl_url_set(h.u, CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(url_error(rc));
    curl_url_set(h.u, CURLUPART_FRAGMENT, nullptr, 0);
    std::string out = h.get(CURLUPART_URL);
    if (out.empty()) return std::unexpected("cannot rebuild URL");
    return out;
}

std::expected<std::vector<std::string>, std::string> resolve_host_addresses(const std::string& host,
                                                                           const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &res);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {0};
        const char* ok = nullptr;
        if (a->ai_family == AF_INET) {
            ok = ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
        } else if (a->ai_family == AF_INET6) {
            ok = ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
        }
        if (ok && seen.insert(buf).second) out.emplace_back(buf);
    }
    ::freeaddrinfo(res);
    return out;
}

}  // namespace orvo::net
