// The SOCKS5 greeting and request reader on any client bytes: a complete
// reading never claims more bytes than arrived, and reading a longer input
// that starts the same way gives the same answer (bytes that arrive later
// never change a decision already made).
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
    const auto p = sandbox::parse_socks(bytes);
    ORVO_FUZZ_CHECK(p.greeting_size <= bytes.size());
    ORVO_FUZZ_CHECK(p.consumed <= bytes.size());
    if (p.step == sandbox::SocksStep::Connect || p.step == sandbox::SocksStep::Reply) {
        ORVO_FUZZ_CHECK(p.greeting_size > 0 && p.consumed > p.greeting_size);
        const auto again = sandbox::parse_socks(bytes.substr(0, p.consumed));
        ORVO_FUZZ_CHECK(again.step == p.step && again.host == p.host && again.port == p.port && again.code == p.code);
    }
    if (p.step == sandbox::SocksStep::Connect) ORVO_FUZZ_CHECK(fuzz::valid_utf8(p.host));
    if (p.step == sandbox::SocksStep::Reply) {
        ORVO_FUZZ_CHECK(p.code == sandbox::kSocksCommandNotSupported || p.code == sandbox::kSocksAddressNotSupported);
        ORVO_FUZZ_CHECK(sandbox::socks_reply(p.code).size() == 10);
    }
    // A prefix is either still incomplete or reads the same.
    for (std::size_t cut = 0; cut < bytes.size() && cut < 64; ++cut) {
        const auto part = sandbox::parse_socks(bytes.substr(0, cut));
        if (part.step != sandbox::SocksStep::NeedMore) ORVO_FUZZ_CHECK(part.step == p.step && part.host == p.host);
    }
    return 0;
}
