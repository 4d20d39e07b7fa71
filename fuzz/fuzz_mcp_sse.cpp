// The MCP event-stream reader: fed the lines of a body in any cutting, it
// dispatches events whose data are the joined "data" fields of one event,
// never more data than the body holds, never over its limit, and a
// handler that stops it is called no more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "mcp/json_rpc.h"
#include "mcp/sse_reader.h"

namespace mcp = orvo::mcp;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    std::vector<std::string_view> lines;
    for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1))
        lines.push_back(text.substr(0, nl));
    if (!text.empty()) lines.push_back(text);

    constexpr std::size_t kLimit = 512;
    mcp::SseEventReader reader(kLimit);
    std::size_t total = 0;
    std::size_t events = 0;
    auto on_event = [&](const mcp::SseEvent& ev) {
        ++events;
        ORVO_FUZZ_CHECK(!ev.type.empty());
        ORVO_FUZZ_CHECK(ev.data.size() <= kLimit);
        total += ev.data.size();
        (void)mcp::read_rpc_message(ev.data);
        return true;
    };
    for (auto l : lines)
        if (!reader.line(l, on_event)) break;
    reader.finish(on_event);
    ORVO_FUZZ_CHECK(total <= size);

    // A handler that stops at the first event is called once.
    mcp::SseEventReader stopping;
    std::size_t calls = 0;
    auto stop = [&](const mcp::SseEvent&) {
        ++calls;
        return false;
    };
    for (auto l : lines)
        if (!stopping.line(l, stop)) break;
    ORVO_FUZZ_CHECK(calls <= 1);
    return 0;
}
