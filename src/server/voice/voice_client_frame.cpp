/*
 * Sorts client messages into the frame types the bridge acts on, and joins the pieces of a spoken
 * answer into readable text. Parsing does not throw on bad input: text that is not JSON is
 * ignored, while JSON of an unexpected shape comes back as unknown.
 */
#include "server/voice/voice_client_frame.h"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace orvo::server {

VoiceClientFrame read_voice_client_frame(bool binary, std::string data) {
    if (binary) return voice_frame::Audio{std::move(data)};
    // With exceptions turned off, bad JSON gives a discarded value. Valid JSON that is no object,
    // such as 5, goes on to the next test and is unknown.
    auto j = nlohmann::json::parse(data, nullptr, false);
    if (j.is_discarded()) return voice_frame::Ignore{};
    if (!j.is_object()) return voice_frame::Unknown{};
    auto type = j.find("type");
    if (type == j.end() || !type->is_string()) return voice_frame::Unknown{};
    const auto& t = type->get_ref<const std::string&>();
    if (t == "text_input") {
        auto text = j.find("text");
        if (text == j.end() || !text->is_string()) return voice_frame::Ignore{};
        return voice_frame::Text{text->get<std::string>()};
    }
    if (t == "interrupt") return voice_frame::Interrupt{};
    if (t == "KeepAlive" || t == "manual_input_end" || t == "Start") return voice_frame::Ignore{};
    if (t == "Stop") return voice_frame::Stop{};
    return voice_frame::Unknown{};
}

namespace {

bool closing(char32_t c) { return c == '"' || c == '\'' || c == ')' || c == ']'; }
bool opening(char32_t c) { return c == '"' || c == '\'' || c == '(' || c == '['; }
bool sentence_end(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x2026; }

// The code points of `text`, in order.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const auto n = core::decode_utf8_char(text, i, cp);
        out.push_back(cp);
        // A decode length of 0 still moves on one byte, otherwise the loop would never end.
        i += n == 0 ? 1 : n;
    }
    return out;
}

}  // namespace

void append_transcript(std::string& transcript, std::string_view piece) {
    if (!transcript.empty()) {
        const auto before = code_points(transcript);
        auto last = before.rbegin();
        while (last != before.rend() && closing(*last)) ++last;
        if (last != before.rend() && sentence_end(*last)) {
            const auto after = code_points(piece);
            auto first = after.begin();
            while (first != after.end() && opening(*first)) ++first;
            // "Done." then "Next" gives "Done. Next", but "3." then "5" stays "3.5". A piece that
            // brings its own leading space gets no second one, since a space is not upper case.
            if (first != after.end() && u_isupper(static_cast<UChar32>(*first))) transcript += ' ';
        }
    }
    transcript += piece;
}

}  // namespace orvo::server
