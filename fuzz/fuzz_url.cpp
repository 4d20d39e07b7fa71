// The outgoing-request URL parser on any text (a URL, or a base and a
// reference on two lines): a parsed URL's whole reads back to the same
// pieces, holds no control byte or space, has a lower-case scheme, a path
// that starts with '/' and a port in range; a resolved reference parses and
// carries no fragment.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/url.h"

namespace fuzz = orvo::fuzz;
namespace net = orvo::net;

namespace {

void check_parts(const net::UrlParts& p) {
    for (char c : p.url) ORVO_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    for (char c : p.scheme) ORVO_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    ORVO_FUZZ_CHECK(p.path.starts_with("/"));
    if (!p.port.empty()) {
        ORVO_FUZZ_CHECK(p.port.size() <= 5 && std::stoul(p.port) <= 65535);
        ORVO_FUZZ_CHECK(p.port == std::to_string(std::stoul(p.port)));
    }
    if (p.host_is_ip) {
        unsigned char buf[16];
        ORVO_FUZZ_CHECK(::inet_pton(AF_INET, p.host.c_str(), buf) == 1 ||
                        ::inet_pton(AF_INET6, p.host.c_str(), buf) == 1);
    }
    auto again = net::parse_url(p.url);
    ORVO_FUZZ_CHECK(again.has_value());
    ORVO_FUZZ_CHECK(again->url == p.url);
    ORVO_FUZZ_CHECK(again->scheme == p.scheme && again->host == p.host && again->port == p.port);
    ORVO_FUZZ_CHECK(again->path == p.path && again->host_is_ip == p.host_is_ip);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (auto p = net::parse_url(text)) check_parts(*p);
    if (const auto newline = text.find('\n'); newline != std::string_view::npos) {
        const std::string_view base = text.substr(0, newline), reference = text.substr(newline + 1);
        if (auto p = net::parse_url(base)) check_parts(*p);
        if (auto r = net::resolve_url_reference(base, reference)) {
            ORVO_FUZZ_CHECK(r->find('#') == std::string::npos);
            auto parsed = net::parse_url(*r);
            ORVO_FUZZ_CHECK(parsed.has_value());
            check_parts(*parsed);
        }
    }
    return 0;
}
