// The host's reader of guest daemon lines: every input is a reply, a
// notification or a protocol error, never a crash; the line splitter cuts
// the same bytes into the same lines whatever the chunking.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vm/guest_line.h"

namespace fuzz = orvo::fuzz;
namespace vm = orvo::vm;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    auto msg = vm::parse_guest_line(bytes);
    if (!msg) {
        ORVO_FUZZ_CHECK(msg.error().kind == vm::VmError::Kind::ProtocolError);
        ORVO_FUZZ_CHECK(msg.error().display().starts_with("wire protocol error: "));
    } else if (auto* reply = std::get_if<vm::GuestReply>(&*msg)) {
        ORVO_FUZZ_CHECK(!reply->reply.success || !reply->reply.error);
    } else {
        const auto& ev = std::get<vm::VmEvent>(*msg);
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(ev.method));
    }

    // Lines of a small limit, fed whole and fed a byte at a time.
    auto split = [&](std::size_t step) {
        vm::LineSplitter splitter(16);
        std::vector<std::pair<std::string, std::size_t>> lines;
        for (std::size_t i = 0; i < bytes.size(); i += step)
            splitter.feed(bytes.substr(i, step), [&](vm::LineSplitter::Line l) {
                ORVO_FUZZ_CHECK(l.text.size() <= 16);
                ORVO_FUZZ_CHECK(l.oversize == 0 || l.text.empty());
                lines.emplace_back(std::move(l.text), l.oversize);
            });
        return lines;
    };
    ORVO_FUZZ_CHECK(split(bytes.size() + 1) == split(1));
    return 0;
}
