// A text frame from the realtime speech service, read as the session task
// reads it (read_server_event), twice over the same flags so the second
// reading sees the state the first left.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "voice/realtime_events.h"

namespace fuzz = orvo::fuzz;
namespace voice = orvo::voice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    voice::SessionFlags flags;
    for (int pass = 0; pass < 2; ++pass) {
        auto r = voice::read_server_event(text, flags);
        using Note = voice::ServerEventReading::Note;
        if (r.note == Note::Unparseable) ORVO_FUZZ_CHECK(r.events.empty());
        if (r.note == Note::Unhandled || r.note == Note::MissingCallId || r.note == Note::BenignCancel)
            ORVO_FUZZ_CHECK(r.events.empty());
        ORVO_FUZZ_CHECK(r.events.size() <= 2);
        for (const auto& e : r.events) {
            if (const auto* call = std::get_if<voice::ev::FunctionCall>(&e)) {
                ORVO_FUZZ_CHECK(!call->call_id.empty() && !call->name.empty());
            }
            if (std::holds_alternative<voice::ev::SessionReady>(e)) ORVO_FUZZ_CHECK(pass == 0);
        }
    }
    return 0;
}
