// The server-sent-events line splitter and line rule: however the bytes are
// cut into reads, the splitter hands out exactly the lines a single pass
// finds, keeps what follows the last line feed, and stops when asked to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/sse.h"
#include "fuzz_support.h"

namespace ai = orvo::ai;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Chunked in = fuzz::chunk_input(fuzz::as_text(data, size));

    std::vector<std::string_view> expected;
    std::string_view rest = in.text;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
        expected.push_back(rest.substr(0, nl));
    }

    ai::SseLineSplitter splitter;
    std::vector<std::string> got;
    for (auto piece : in.pieces) {
        ORVO_FUZZ_CHECK(splitter.feed(piece, [&got](std::string_view line) {
            got.emplace_back(line);
            return true;
        }));
    }
    ORVO_FUZZ_CHECK(got.size() == expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ORVO_FUZZ_CHECK(got[i] == expected[i]);
    ORVO_FUZZ_CHECK(splitter.pending() == rest);

    // A receiver that stops after its first line gets no other.
    if (!expected.empty()) {
        ai::SseLineSplitter stopping;
        std::size_t calls = 0;
        bool stopped = false;
        for (auto piece : in.pieces) {
            if (!stopping.feed(piece, [&calls](std::string_view) { return ++calls > 1; })) {
                stopped = true;
                break;
            }
        }
        ORVO_FUZZ_CHECK(stopped && calls == 1);
    }

    for (auto line : expected) {
        const ai::SseLine l = ai::classify_sse_line(line);
        switch (l.kind) {
            case ai::SseLine::Kind::Done: ORVO_FUZZ_CHECK(line.find("data: [DONE]") != std::string_view::npos); break;
            case ai::SseLine::Kind::Data:
            case ai::SseLine::Kind::Event:
                // The value is a view into the line.
                ORVO_FUZZ_CHECK(l.value.data() >= line.data() &&
                                l.value.data() + l.value.size() <= line.data() + line.size());
                break;
            case ai::SseLine::Kind::Other: break;
        }
    }
    return 0;
}
