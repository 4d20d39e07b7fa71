/*
 * Turns one JSON text message from the realtime service into typed events plus a note telling the
 * caller what to log. The message type selects a branch, which reads its members through lookups
 * that return null instead of throwing. The caller's SessionFlags carry state from one message to
 * the next, so messages must be read in arrival order.
 */
#include "voice/realtime_events.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "core/encoding.h"

namespace orvo::voice {

namespace {

// The pointer refers into `j` and is valid only while `j` lives unchanged, so events copy the text
// out.
const std::string* text_at(const nlohmann::json& j, const char* member) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(member);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The value at a path of object members, nothing when a step is missing or
// not an object.
const nlohmann::json* at_path(const nlohmann::json& j, std::initializer_list<const char*> path) {
    const nlohmann::json* v = &j;
    for (const char* member : path) {
        if (!v->is_object()) return nullptr;
        auto it = v->find(member);
        if (it == v->end()) return nullptr;
        v = &*it;
    }
    return v;
}

const std::string* text_at_path(const nlohmann::json& j, std::initializer_list<const char*> path) {
    const auto* v = at_path(j, path);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

ServerEventReading read_server_event(std::string_view text, SessionFlags& flags) {
    using Note = ServerEventReading::Note;
    ServerEventReading out;
    // The false argument turns off exceptions; malformed text gives a discarded value instead.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        out.note = Note::Unparseable;
        return out;
    }
    // A message without a text type keeps "" and ends in the Unhandled branch.
    if (const auto* t = text_at(j, "type")) out.type = *t;
    const std::string& type = out.type;
    auto& events = out.events;
    if (type == "session.created" || type == "session.updated") {
        const auto* id = at_path(j, {"conversation", "id"});
        if (!id) id = at_path(j, {"session", "conversation", "id"});
        // Both message types lead here and may repeat, so the flag keeps SessionReady to one per
        // session; the conversation id is emitted whenever it is present.
        if (!flags.session_announced) {
            flags.session_announced = true;
            events.emplace_back(ev::SessionReady{});
        }
        if (id && id->is_string()) events.emplace_back(ev::ConversationId{id->get<std::string>()});
    } else if (type == "conversation.created") {
        if (const auto* id = text_at_path(j, {"conversation", "id"})) events.emplace_back(ev::ConversationId{*id});
    } else if (type == "response.created") {
        // Kept for the Interrupt command, which sends a cancel only while a response is active.
        flags.response_active = true;
        events.emplace_back(ev::ResponseStarted{});
    } else if (type == "response.done") {
        flags.response_active = false;
        events.emplace_back(ev::ResponseDone{});
    } else if (type == "input_audio_buffer.speech_started") {
        events.emplace_back(ev::SpeechStarted{});
    } else if (type == "input_audio_buffer.speech_stopped") {
        events.emplace_back(ev::SpeechStopped{});
    } else if (type == "conversation.item.input_audio_transcription.updated") {
        if (const auto* t = text_at(j, "transcript")) events.emplace_back(ev::UserTranscript{*t});
    } else if (type == "response.audio.delta" || type == "response.output_audio.delta") {
        if (const auto* d = text_at(j, "delta")) {
            // A delta that is not valid base64 gives no event and no note.
            if (auto bytes = core::decode_base64(*d)) events.emplace_back(ev::AudioDelta{std::move(*bytes)});
        }
    } else if (type == "response.text.delta" || type == "response.output_audio_transcript.delta") {
        if (const auto* d = text_at(j, "delta")) events.emplace_back(ev::AssistantTranscriptDelta{*d});
    } else if (type == "response.function_call_arguments.done") {
        const auto* call_id = text_at(j, "call_id");
        const auto* name = text_at(j, "name");
        // The call id is needed to send the output back and the name to pick the function, so a
        // call lacking either is not passed on.
        if (call_id && name && !call_id->empty() && !name->empty()) {
            const auto* args = text_at(j, "arguments");
            events.emplace_back(ev::FunctionCall{*call_id, *name, args ? *args : std::string("{}")});
        } else {
            out.note = Note::MissingCallId;
        }
    } else if (type == "error") {
        const auto* m = text_at_path(j, {"error", "message"});
        std::string message = m ? *m : std::string("unknown realtime error");
        // A cancel can cross with the end of its response; that error is only noted and gives no
        // Error event.
        if (message.find("Cancellation failed") != std::string::npos) {
            out.note = Note::BenignCancel;
        } else {
            out.note = Note::UpstreamError;
            events.emplace_back(ev::Error{std::move(message)});
        }
    } else {
        out.note = Note::Unhandled;
    }
    return out;
}

}  // namespace orvo::voice
