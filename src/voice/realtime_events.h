#pragma once
// The values that pass between a realtime session task and its user, and
// the reading of one server event of the vendor's wire protocol.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::voice {

namespace cmd {
struct Audio {
    std::string bytes;  // PCM as the session declared it, passed on unchanged
};
struct UserText {
    std::string text;
};
struct Interrupt {};
struct FunctionOutput {
    std::string call_id;
    std::string output;
};
struct CreateResponse {};
struct Close {};
}  // namespace cmd

using RealtimeCommand =
    std::variant<cmd::Audio, cmd::UserText, cmd::Interrupt, cmd::FunctionOutput, cmd::CreateResponse, cmd::Close>;

namespace ev {
struct SessionReady {};
struct SpeechStarted {};
struct UserTranscript {
    std::string text;
};
struct SpeechStopped {};
struct ResponseStarted {};
struct AudioDelta {
    std::string bytes;
};
struct ResponseDone {};
struct AssistantTranscriptDelta {
    std::string text;
};
struct FunctionCall {
    std::string call_id;
    std::string name;
    std::string arguments;  // JSON text
};
struct ConversationId {
    std::string id;
};
struct Error {
    std::string message;
};
}  // namespace ev

using RealtimeEvent =
    std::variant<ev::SessionReady, ev::SpeechStarted, ev::UserTranscript, ev::SpeechStopped, ev::ResponseStarted,
                 ev::AudioDelta, ev::ResponseDone, ev::AssistantTranscriptDelta, ev::FunctionCall,
                 ev::ConversationId, ev::Error>;

// The two flags of a session that server events change.
struct SessionFlags {
    bool session_announced = false;
    bool response_active = false;
};

// What reading one server text message gave: the events to emit, in order,
// and the log line it calls for.
struct ServerEventReading {
    enum class Note {
        None,
        Unparseable,        // warn "unparseable realtime event"
        MissingCallId,      // warn "function call event missing call_id/name"
        BenignCancel,       // warn "benign realtime cancel race (ignored)"
        UpstreamError,      // warn "realtime upstream error"
        Unhandled,          // debug "unhandled realtime event" with the type
    };
    std::vector<RealtimeEvent> events;
    Note note = Note::None;
    std::string type;  // the event type ("" when there is none)
};

ServerEventReading read_server_event(std::string_view text, SessionFlags& flags);

}  // namespace orvo::voice
