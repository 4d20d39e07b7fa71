// The HTTP proxy's request-head reader on any first read: a target it
// gives always has a host, CONNECT bytes after the head are a suffix of
// the input, and the port reader agrees with a plain decimal reading.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sandbox/proxy_heads.h"

namespace fuzz = orvo::fuzz;
namespace sandbox = orvo::sandbox;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto head = sandbox::parse_http_proxy_head(bytes);
    if (head.kind == sandbox::HttpHeadKind::BadRequest) {
        ORVO_FUZZ_CHECK(head.host.empty());
    } else {
        ORVO_FUZZ_CHECK(!head.host.empty());
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(head.host));
        ORVO_FUZZ_CHECK(head.host.find(':') == std::string::npos);
    }
    if (head.kind == sandbox::HttpHeadKind::Connect) ORVO_FUZZ_CHECK(head.body_offset <= bytes.size());

    // The port rule: an optional '+', then decimal digits up to 65535.
    std::string_view digits = bytes.substr(0, 8);
    const auto port = sandbox::parse_port_or(digits, 7);
    std::string_view d = digits;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    unsigned ref = 0;
    auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), ref);
    const bool ok = !d.empty() && ec == std::errc{} && ptr == d.data() + d.size() && ref <= 65535;
    ORVO_FUZZ_CHECK(port == (ok ? ref : 7u));
    return 0;
}
