// The marketplace's query readers: any bytes give a query or a reason; a
// query read gives keys and a browse query string that never carry a raw
// separator of the input into the cloud's request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/marketplace/store_query.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto q = server::read_store_list_query(input)) {
        (void)server::store_list_key(*q);
    } else {
        ORVO_FUZZ_CHECK(!q.error().empty());
    }
    auto b = server::read_browse_query(input);
    if (!b) {
        ORVO_FUZZ_CHECK(!b.error().empty());
        return 0;
    }
    (void)server::browse_key(*b);
    const std::string qs = server::browse_query_string(*b);
    ORVO_FUZZ_CHECK(qs.empty() || qs.front() == '?');
    for (char c : qs) ORVO_FUZZ_CHECK(c != ' ' && c != '#' && c != '/' && static_cast<unsigned char>(c) >= 0x21);
    return 0;
}
