// The query decoders: form pairs, the named-field extraction with its
// duplicate rule, the paging record, the integer rule and the server's own
// query map, on any query text.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "net/http_types.h"
#include "server/http/page_query.h"

namespace fuzz = orvo::fuzz;
namespace net = orvo::net;
namespace server = orvo::server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query = fuzz::as_text(data, size);

    // The pairs and the server's map split alike; the map keeps the first.
    const auto pairs = server::decode_form_pairs(query);
    std::map<std::string, std::string> first;
    for (const auto& [name, value] : pairs) first.emplace(name, value);
    ORVO_FUZZ_CHECK(net::parse_query(query) == first);

    auto fields = server::extract_query_fields(query, {"limit", "offset", "q"});
    std::map<std::string, int> counts;
    for (const auto& [name, value] : pairs) ++counts[name];
    const bool repeated = counts["limit"] > 1 || counts["offset"] > 1 || counts["q"] > 1;
    ORVO_FUZZ_CHECK(fields.has_value() == !repeated);
    if (!fields) ORVO_FUZZ_CHECK(fields.error().status == 400);

    net::Request req;
    req.query = std::string(query);
    auto page = server::extract_page_query(req);
    if (!page) ORVO_FUZZ_CHECK(page.error().status == 400);

    // The integer rule is the decimal one, with an optional '+' or '-'.
    for (const auto& [name, value] : pairs) {
        auto n = server::parse_query_i64(value);
        std::string_view digits = value;
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
            if (!digits.empty() && digits.front() == '-') digits = {};  // one sign only
        }
        std::int64_t ref = 0;
        bool ref_ok = false;
        if (!digits.empty()) {
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ref);
            ref_ok = ec == std::errc{} && ptr == digits.data() + digits.size();
        }
        ORVO_FUZZ_CHECK(n.has_value() == ref_ok);
        if (n) ORVO_FUZZ_CHECK(*n == ref);
        if (!n) ORVO_FUZZ_CHECK(!n.error().empty());
    }

    // Encoding then decoding gives the text back.
    ORVO_FUZZ_CHECK(net::percent_decode(net::percent_encode(query)) == query);
    ORVO_FUZZ_CHECK(net::percent_decode(net::percent_encode(query), true) == query);
    return 0;
}
