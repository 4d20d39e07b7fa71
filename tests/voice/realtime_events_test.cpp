// Reading the vendor's server events into session events.
#include <gtest/gtest.h>

#include "voice/realtime_events.h"

namespace orvo::voice {
namespace {

using Note = ServerEventReading::Note;

// Gives each event a short text, so that the tests can compare whole readings as strings. Audio is
// shown by its byte count alone, so these tests check the decoded length and the session tests
// check the bytes.
std::string describe(const RealtimeEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // The final else takes whatever is left to be an error and reads its message. A new
            // event kind needs its own branch above it: without a message member it won't compile,
            // and with one it would be shown as an error.
            if constexpr (std::is_same_v<V, ev::SessionReady>) return "ready";
            else if constexpr (std::is_same_v<V, ev::SpeechStarted>) return "speech_started";
            else if constexpr (std::is_same_v<V, ev::UserTranscript>) return "user:" + v.text;
            else if constexpr (std::is_same_v<V, ev::SpeechStopped>) return "speech_stopped";
            else if constexpr (std::is_same_v<V, ev::ResponseStarted>) return "response_started";
            else if constexpr (std::is_same_v<V, ev::AudioDelta>) return "audio:" + std::to_string(v.bytes.size());
            else if constexpr (std::is_same_v<V, ev::ResponseDone>) return "response_done";
            else if constexpr (std::is_same_v<V, ev::AssistantTranscriptDelta>) return "assistant:" + v.text;
            else if constexpr (std::is_same_v<V, ev::FunctionCall>) return "call:" + v.call_id + "," + v.name + "," + v.arguments;
            else if constexpr (std::is_same_v<V, ev::ConversationId>) return "conversation:" + v.id;
            else return "error:" + v.message;
        },
        e);
}

// Reads one frame and joins its events with "|" in the order they were produced. The flags are
// passed by reference and carry over between calls, which lets a test play several frames of one
// session. The note and type are copied out on request.
std::string read_all(std::string_view text, SessionFlags& flags, Note* note = nullptr, std::string* type = nullptr) {
    auto r = read_server_event(text, flags);
    if (note) *note = r.note;
    if (type) *type = r.type;
    std::string out;
    // describe() gives a non-empty text for each kind, so an empty out means that this is the
    // first event and needs no separator.
    for (const auto& e : r.events) out += (out.empty() ? "" : "|") + describe(e);
    return out;
}

// Runs single frames through the reader, each as the first of its own session. Bad input shows up
// as a missing event plus a note, and a known type with an unusable field may give neither event
// nor note.
TEST(ServerEvents, Table) {
    struct Case {
        const char* text;
        // The joined text from read_all; an empty string means that the frame gave no event.
        const char* events;
        // Separate from the events: a real upstream error gives both an error event and a note,
        // while a failed cancellation gives the note alone, even with other text ahead of the
        // phrase.
        Note note;
    };
    // The audio rows pin strict base64. "AAEC" is 3 bytes and "AAE=" is 2, but "AAE" lacks its
    // padding. "AAF=" fails because F is 000101 and its two low bits, which belong to no byte,
    // must be zero; E is 000100. Spaces and newlines are refused too, yet an empty delta is valid
    // audio of 0 bytes. A function call without arguments gets "{}", but one without an id or a
    // name is dropped.
    const Case cases[] = {
        {"not json", "", Note::Unparseable},
        {"[1,2]", "", Note::Unhandled},
        {R"({"a":1})", "", Note::Unhandled},
        {R"({"type":5})", "", Note::Unhandled},
        {R"({"type":"Response.done"})", "", Note::Unhandled},
        {R"({"type":"conversation.created","session":{"conversation":{"id":"c1"}}})", "", Note::None},
        {R"({"type":"conversation.created","conversation":{"id":"c2"}})", "conversation:c2", Note::None},
        {R"({"type":"input_audio_buffer.speech_started"})", "speech_started", Note::None},
        {R"({"type":"input_audio_buffer.speech_stopped"})", "speech_stopped", Note::None},
        {R"({"type":"conversation.item.input_audio_transcription.updated","transcript":"Hi there"})", "user:Hi there", Note::None},
        {R"({"type":"conversation.item.input_audio_transcription.updated","transcript":3})", "", Note::None},
        {R"({"type":"response.output_audio.delta","delta":"AAEC"})", "audio:3", Note::None},
        {R"({"type":"response.audio.delta","delta":""})", "audio:0", Note::None},
        {R"({"type":"response.audio.delta","delta":"AAE"})", "", Note::None},
        {R"({"type":"response.audio.delta","delta":"AAE="})", "audio:2", Note::None},
        {R"({"type":"response.audio.delta","delta":"AAF="})", "", Note::None},
        {R"({"type":"response.audio.delta","delta":"AA EC"})", "", Note::None},
        {R"({"type":"response.audio.delta","delta":"AA\nEC"})", "", Note::None},
        {R"({"type":"response.audio.delta","delta":7})", "", Note::None},
        {R"({"type":"response.text.delta","delta":"Hello."})", "assistant:Hello.", Note::None},
        {R"({"type":"response.output_audio_transcript.delta","delta":" x "})", "assistant: x ", Note::None},
        {R"({"type":"response.function_call_arguments.done","call_id":"c","name":"orvo"})", "call:c,orvo,{}", Note::None},
        {R"({"type":"response.function_call_arguments.done","call_id":"c","name":"orvo","arguments":"{\"task\":1}"})", R"(call:c,orvo,{"task":1})", Note::None},
        {R"({"type":"response.function_call_arguments.done","call_id":"c","name":""})", "", Note::MissingCallId},
        {R"({"type":"response.function_call_arguments.done","name":"orvo"})", "", Note::MissingCallId},
        {R"({"type":"error"})", "error:unknown realtime error", Note::UpstreamError},
        {R"({"type":"error","error":{"message":"boom"}})", "error:boom", Note::UpstreamError},
        {R"({"type":"error","error":{"message":"x Cancellation failed: no active response"}})", "", Note::BenignCancel},
    };
    for (const auto& c : cases) {
        // New flags for each row, since a flag set by one frame would change what a later one
        // yields.
        SessionFlags flags;
        Note note;
        EXPECT_EQ(read_all(c.text, flags, &note), c.events) << c.text;
        EXPECT_EQ(note, c.note) << c.text;
    }
}

TEST(ServerEvents, SessionIsAnnouncedOnceAndEveryIdIsPassedOn) {
    SessionFlags flags;
    EXPECT_EQ(read_all(R"({"type":"session.created","conversation":{"id":"a"}})", flags), "ready|conversation:a");
    // The same flags already hold that the session was announced, so "ready" isn't repeated. The
    // id is found here under "session", where the frame before had it at the top level.
    EXPECT_EQ(read_all(R"({"type":"session.updated","session":{"conversation":{"id":"b"}}})", flags), "conversation:b");
    EXPECT_EQ(read_all(R"({"type":"session.updated"})", flags), "");
    // Unused flags are needed to see "ready" again. The top-level conversation is present with a
    // null id, and that stops the reader from falling back to the id "s" under "session".
    SessionFlags fresh;
    EXPECT_EQ(read_all(R"({"type":"session.created","conversation":{"id":null},"session":{"conversation":{"id":"s"}}})",
                       fresh),
              "ready");
}

// The flag is the session's memory of an answer in progress; the interrupt test of the session
// suite depends on it to decide whether a cancel is sent.
TEST(ServerEvents, ResponseFlagFollowsCreatedAndDone) {
    SessionFlags flags;
    read_all(R"({"type":"response.created"})", flags);
    EXPECT_TRUE(flags.response_active);
    read_all(R"({"type":"response.done"})", flags);
    EXPECT_FALSE(flags.response_active);
}

// An unknown type isn't an error. Its name is handed back with the note, so the caller can tell
// which type it was.
TEST(ServerEvents, UnhandledNamesTheType) {
    SessionFlags flags;
    Note note;
    std::string type;
    read_all(R"({"type":"rate_limits.updated"})", flags, &note, &type);
    EXPECT_EQ(note, Note::Unhandled);
    EXPECT_EQ(type, "rate_limits.updated");
}

}  // namespace
}  // namespace orvo::voice
