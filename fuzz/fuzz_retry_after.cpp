// Feeds arbitrary bytes to the readers of a refusing answer's body and
// headers: the Retry-After wait and the vendor's detail of an error body.
// The input's first line is the "retry-after" value, the second the
// "retry-after-ms" value, the rest the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_headers.h"
#include "ai/provider_error.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string_view take_line(std::string_view& in) {
    const auto nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string seconds(take_line(in));
    const std::string millis(take_line(in));
    const orvo::ai::HeaderLookup headers = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "retry-after") return seconds;
        if (name == "retry-after-ms") return millis;
        return std::nullopt;
    };
    // Never more than a day, never negative.
    if (auto wait = orvo::ai::retry_after_header(headers)) check(wait->count() >= 0 && wait->count() <= 86'400);

    // The detail is a bounded quote of the body; the error's text carries it.
    const std::string detail = orvo::ai::vendor_error_detail(in);
    check(detail.size() <= 500 + 32);
    const auto e = orvo::ai::ProviderError::rate_limit(detail, std::nullopt);
    check(e.to_string().starts_with("rate limit exceeded"));
    return 0;
}
