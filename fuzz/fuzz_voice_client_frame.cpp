// A message of the voice socket's client, read as the bridge reads it
// (read_voice_client_frame), first as text and then as binary, and its text
// appended to a spoken transcript the way answer pieces are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "server/voice/voice_client_frame.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    auto frame = server::read_voice_client_frame(false, text);
    ORVO_FUZZ_CHECK(!std::holds_alternative<server::voice_frame::Audio>(frame));
    auto audio = server::read_voice_client_frame(true, text);
    const auto* a = std::get_if<server::voice_frame::Audio>(&audio);
    ORVO_FUZZ_CHECK(a && a->bytes == text);
    std::string transcript = "Done.";
    server::append_transcript(transcript, text);
    ORVO_FUZZ_CHECK(transcript.size() == 5 + text.size() || transcript.size() == 6 + text.size());
    const auto half = text.size() / 2;
    std::string split;
    server::append_transcript(split, std::string_view(text).substr(0, half));
    server::append_transcript(split, std::string_view(text).substr(half));
    ORVO_FUZZ_CHECK(split.size() >= text.size() && split.size() <= text.size() + 1);
    return 0;
}
