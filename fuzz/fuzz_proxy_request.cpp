// An app's HTTP proxy request body, read by the rules the proxy applies
// before it sends anything: the url member, the method upper-cased, the
// headers checked (no CR, LF or NUL, token names) and kept in name order,
// the body; and the address rule the destinations are judged by.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/apps/app_api_proxy_address.h"
#include "server/apps/app_api_proxy_request.h"

namespace fuzz = orvo::fuzz;
namespace apps = orvo::server::apps;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // The address rule never fails on any text.
    (void)apps::is_private_address(text.substr(0, 64));
    auto body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded()) return 0;
    auto ask = apps::read_proxy_ask(body);
    if (!ask) {
        ORVO_FUZZ_CHECK(ask.error().status == 400);
        ORVO_FUZZ_CHECK(ask.error().text == "missing url field");
        return 0;
    }
    static constexpr std::string_view methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    bool known = false;
    for (auto m : methods) known = known || ask->method == m;
    if (!known) ORVO_FUZZ_CHECK(ask->refusal && ask->refusal->text == "unsupported method");
    std::string previous;
    for (std::size_t i = 0; i < ask->headers.size(); ++i) {
        const auto& [name, value] = ask->headers[i];
        ORVO_FUZZ_CHECK(apps::valid_header(name, value));
        ORVO_FUZZ_CHECK(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        ORVO_FUZZ_CHECK(i == 0 || previous <= name);
        previous = name;
    }
    (void)apps::upper_method(ask->url);
    return 0;
}
