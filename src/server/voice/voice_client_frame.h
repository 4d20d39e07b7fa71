#pragma once
// What a message of the voice socket's client asks for.
#include <string>
#include <string_view>
#include <variant>

namespace orvo::server {

namespace voice_frame {
struct Audio {
    std::string bytes;
};
struct Text {
    std::string text;
};
struct Interrupt {};
struct Stop {};     // the interface's hang-up: ends the call like a close
struct Ignore {};   // keep-alives, "Start", malformed "text_input", non-JSON text
struct Unknown {};  // JSON that is no known message: warned about
}  // namespace voice_frame

using VoiceClientFrame = std::variant<voice_frame::Audio, voice_frame::Text, voice_frame::Interrupt, voice_frame::Stop,
                                      voice_frame::Ignore, voice_frame::Unknown>;

VoiceClientFrame read_voice_client_frame(bool binary, std::string data);

// Appends a piece of the spoken answer to its transcript, with one space
// when a sentence ended (. ! ? or U+2026, closing quotes and brackets passed
// over) and the piece starts with an upper-case letter (opening quotes and
// brackets passed over).
void append_transcript(std::string& transcript, std::string_view piece);

}  // namespace orvo::server
