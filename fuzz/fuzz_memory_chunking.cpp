// Cutting memory and transcript texts into pieces for embedding: any bytes
// cut without failing, a short text stays whole, every piece is its window
// trimmed, windows move forward and overlap by at most 320 bytes, and cuts
// of valid UTF-8 fall on character boundaries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/memory/chunking.h"
#include "core/text.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace mem = orvo::agent::memory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto pieces = mem::chunk_text(text);
    if (text.size() <= mem::k_single_piece_limit) {
        ORVO_FUZZ_CHECK(pieces.size() == 1);
        ORVO_FUZZ_CHECK(pieces[0].text == text && pieces[0].start == 0 && pieces[0].end == text.size());
        return 0;
    }
    const bool utf8 = fuzz::valid_utf8(text);
    std::size_t prev_start = 0, prev_end = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        ORVO_FUZZ_CHECK(p.start < p.end && p.end <= text.size());
        ORVO_FUZZ_CHECK(p.end - p.start <= mem::k_chunk_window);
        ORVO_FUZZ_CHECK(!p.text.empty());
        ORVO_FUZZ_CHECK(p.text == orvo::core::trim_unicode(text.substr(p.start, p.end - p.start)));
        if (i > 0) {
            ORVO_FUZZ_CHECK(p.start > prev_start);
            ORVO_FUZZ_CHECK(p.start + mem::k_chunk_overlap >= prev_end);
        }
        if (utf8) ORVO_FUZZ_CHECK(fuzz::valid_utf8(p.text));
        prev_start = p.start;
        prev_end = p.end;
    }
    return 0;
}
