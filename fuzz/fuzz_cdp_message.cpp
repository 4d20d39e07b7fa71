// Feeds arbitrary bytes, cut into frames at NUL bytes, to the reader of the
// browser's DevTools messages: every message read is an answer (an id) or an
// event (a method), and no frame passes the size limit. Each frame is also
// read as a /json/version answer: a socket address taken from it is on the
// browser's own loopback port.
#include <cstddef>
#include <cstdint>

#include "browser/cdp_message.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvo::browser::CdpFrameSplitter splitter;
    auto text = fuzz::as_text(data, size);
    // Two pieces, so frames also cross a feed.
    splitter.feed(text.substr(0, text.size() / 2));
    splitter.feed(text.substr(text.size() / 2));
    while (true) {
        auto frame = splitter.next();
        if (!frame || !*frame) break;
        ORVO_FUZZ_CHECK((*frame)->size() <= orvo::browser::CdpFrameSplitter::kMaxFrameBytes);
        auto msg = orvo::browser::parse_cdp_message(**frame);
        if (msg) ORVO_FUZZ_CHECK(msg->id.has_value() || !msg->method.empty());
        if (auto url = orvo::browser::devtools_socket_url(**frame, 9222))
            ORVO_FUZZ_CHECK(url->starts_with("ws://127.0.0.1:9222/") && url->find('#') == std::string::npos);
    }
    return 0;
}
