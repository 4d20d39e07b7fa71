// Server bytes through the IMAP response reader: lines or a fault, never a
// crash; the consumed part reads to the same lines again, nothing past the
// data is read, and reading the bytes in two pieces gives the same lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/imap_response.h"

namespace fuzz = orvo::fuzz;
using orvo::net::ImapLine;
using orvo::net::ImapValue;

namespace {

bool same_value(const ImapValue& a, const ImapValue& b) {
    if (a.kind != b.kind || a.text != b.text || a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same_value(a.items[i], b.items[i])) return false;
    return true;
}

bool same_line(const ImapLine& a, const ImapLine& b) {
    if (a.tag != b.tag || a.status != b.status || a.text != b.text || a.values.size() != b.values.size()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        if (!same_value(a.values[i], b.values[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz::as_text(data, size);
    const auto got = orvo::net::read_imap_lines(text);
    if (!got) {
        ORVO_FUZZ_CHECK(!got.error().empty());
        return 0;
    }
    ORVO_FUZZ_CHECK(got->consumed <= text.size());
    ORVO_FUZZ_CHECK(got->lines.empty() == (got->consumed == 0));
    for (const auto& line : got->lines) ORVO_FUZZ_CHECK(!line.tag.empty());
    const auto again = orvo::net::read_imap_lines(text.substr(0, got->consumed));
    ORVO_FUZZ_CHECK(again.has_value());
    ORVO_FUZZ_CHECK(again->consumed == got->consumed);
    ORVO_FUZZ_CHECK(again->lines.size() == got->lines.size());
    for (std::size_t i = 0; i < got->lines.size(); ++i) ORVO_FUZZ_CHECK(same_line(again->lines[i], got->lines[i]));
    // The client reads as bytes arrive: a first piece, then the rest after what it took.
    const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    const auto first = orvo::net::read_imap_lines(text.substr(0, cut));
    if (first) {
        const auto rest = orvo::net::read_imap_lines(text.substr(first->consumed));
        ORVO_FUZZ_CHECK(rest.has_value());
        ORVO_FUZZ_CHECK(first->consumed + rest->consumed == got->consumed);
        ORVO_FUZZ_CHECK(first->lines.size() + rest->lines.size() == got->lines.size());
    }
    return 0;
}
