// The billing lists read out of the cloud's answers (prices,
// subscriptions, invoices, payment methods). The first byte picks the list,
// the rest is the answer's body. A list that was read is written and read
// back to the same text: reading keeps what it took and refuses the rest as
// a whole, never half a list.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/cloud_account/cloud_records.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;
using nlohmann::json;

namespace {

template <class Read>
void round_trip(const json& answer, const char* member, Read read) {
    const auto once = read(answer);
    json written = json::object();
    written[member] = once;
    const std::string text = written.dump();
    const auto back = read(json::parse(text));
    json again = json::object();
    again[member] = back;
    ORVO_FUZZ_CHECK(again.dump() == text);
    ORVO_FUZZ_CHECK(back.size() == once.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_logging();
    if (size < 1) return 0;
    const json answer = json::parse(data + 1, data + size, nullptr, false);
    if (answer.is_discarded()) return 0;
    switch (data[0] % 4) {
        case 0:
            round_trip(answer, "prices", server::read_prices);
            break;
        case 1:
            round_trip(answer, "subscriptions", server::read_subscriptions);
            break;
        case 2:
            round_trip(answer, "invoices", server::read_invoices);
            break;
        default:
            round_trip(answer, "methods", server::read_payment_methods);
            break;
    }
    return 0;
}
