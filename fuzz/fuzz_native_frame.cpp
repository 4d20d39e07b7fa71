// Feeds arbitrary bytes to the relay as the extension's standard input, cut
// into reads of a size the first byte picks: every frame read is at most
// 64 MiB and frames again to itself; what the relay sends on is JSON that
// reads back to the same text, its own answers are pong or connected, and
// nothing it writes to the browser passes the browser's limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "browser/native_frame.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace browser = orvo::browser;

namespace {

void check_json_text(const std::string& text) {
    auto again = orvo::core::parse_json(text);
    ORVO_FUZZ_CHECK(again.has_value());
    ORVO_FUZZ_CHECK(orvo::core::dump_json(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_logging();
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 16;
    const std::string_view input = fuzz::as_text(data + 1, size - 1);
    std::size_t at = 0;
    const browser::ReadSome read = [&](char* buffer, std::size_t want) -> long {
        std::size_t n = std::min({want, step, input.size() - at});
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return static_cast<long>(n);
    };
    for (;;) {
        auto message = browser::read_native_frame(read);
        if (!message) {
            if (message.error().kind == browser::NativeReadEnd::Kind::too_long)
                ORVO_FUZZ_CHECK(message.error().length > browser::kMaxNativeMessageBytes);
            break;
        }
        ORVO_FUZZ_CHECK(message->size() <= browser::kMaxNativeMessageBytes);
        const std::string frame = browser::native_frame(*message);
        ORVO_FUZZ_CHECK(frame.size() == message->size() + 4 && frame.compare(4, std::string::npos, *message) == 0);

        auto step_out = browser::extension_message_step(*message);
        if (step_out.to_server) check_json_text(*step_out.to_server);
        if (step_out.answer)
            ORVO_FUZZ_CHECK(*step_out.answer == R"({"type":"pong"})" || *step_out.answer == R"({"type":"connected"})");
        ORVO_FUZZ_CHECK(step_out.to_server || step_out.answer || step_out.diagnostic);

        auto back = browser::server_message_step(*message);
        if (back.to_extension) {
            ORVO_FUZZ_CHECK(back.to_extension->size() <= browser::kMaxMessageToBrowserBytes);
            check_json_text(*back.to_extension);
        }
    }
    return 0;
}
