// The reader of a plugin provider's answer lines on any text: a line is
// recognised exactly when it gives events, a "done" line ends in an end
// event, and every other line gives exactly one event.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "server/providers/plugin_provider_lines.h"

namespace fuzz = orvo::fuzz;
using orvo::ai::StreamEventKind;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto got = orvo::server::read_plugin_provider_line(fuzz::as_text(data, size));
    ORVO_FUZZ_CHECK(got.recognised == !got.events.empty());
    if (got.events.empty()) return 0;
    if (got.events.back().kind == StreamEventKind::Done) {
        ORVO_FUZZ_CHECK(got.events.size() <= 2);
        if (got.events.size() == 2) ORVO_FUZZ_CHECK(got.events[0].kind == StreamEventKind::Usage && got.events[0].usage);
    } else {
        ORVO_FUZZ_CHECK(got.events.size() == 1);
        const auto k = got.events[0].kind;
        ORVO_FUZZ_CHECK(k == StreamEventKind::Text || k == StreamEventKind::ToolCall || k == StreamEventKind::Error);
        if (k == StreamEventKind::ToolCall) ORVO_FUZZ_CHECK(got.events[0].tool_call.has_value());
        if (k == StreamEventKind::Error) ORVO_FUZZ_CHECK(got.events[0].error.has_value());
    }
    return 0;
}
