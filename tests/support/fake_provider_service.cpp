/*
 * Builds the HTTP answers of three model vendors, good and faulty, as ScriptedResponse values for
 * a fake server to play. A streamed answer is made of two halves, the events up to and including
 * the text and the events that end it: a good answer joins both, a cut one sends only the first.
 * Stream answers go through `event_stream`, error answers through `json_error`, and nothing here
 * keeps state between calls. `refused_url` stands apart, as it gives an address with no server
 * behind it.
 */
#include "support/fake_provider_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace orvo::test::fake_vendor {

namespace {

using nlohmann::json;

// The blank line ends the event; without it a reader would join this data to the next event's.
std::string data_line(const json& event) { return "data: " + event.dump() + "\n\n"; }

// A `finish_reason` of nullptr becomes JSON null, which marks a chunk with more to come; the
// closing chunk passes "stop" with an empty delta.
json openai_chunk(json delta, json finish_reason) {
    return json{{"id", "chatcmpl-1"},
                {"object", "chat.completion.chunk"},
                {"created", 1},
                {"model", "fake-model"},
                {"choices", json::array({json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish_reason}}})}};
}

// The events before the end: the answer's text included.
std::string opening_events(Vendor v, std::string_view text) {
    switch (v) {
        case Vendor::OpenAI: return data_line(openai_chunk(json{{"content", std::string(text)}}, nullptr));
        case Vendor::Anthropic:
            // Anthropic's usage arrives in two places: the input count (10) here, the final output
            // count (5) in the closing message_delta.
            return data_line(json{{"type", "message_start"},
                                  {"message", {{"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}}) +
                   data_line(json{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}}}}) +
                   data_line(json{{"type", "content_block_delta"},
                                  {"index", 0},
                                  {"delta", {{"type", "text_delta"}, {"text", std::string(text)}}}});
        case Vendor::Gemini:
            return data_line(json{{"candidates", json::array({json{{"content", {{"role", "model"},
                                                                                {"parts", json::array({json{{"text", std::string(text)}}})}}}}})}});
    }
    // Reached only by a value outside the enumerators, as each case returns.
    return {};
}

std::string closing_events(Vendor v) {
    switch (v) {
        case Vendor::OpenAI: {
            json last = openai_chunk(json::object(), "stop");
            // The total is the sum of the other two, 10 + 5 = 15, and the closing events of the
            // other vendors also report 5 output tokens.
            last["usage"] = {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}};
            return data_line(last) + "data: [DONE]\n\n";
        }
        case Vendor::Anthropic:
            return data_line(json{{"type", "content_block_stop"}, {"index", 0}}) +
                   data_line(json{{"type", "message_delta"},
                                  {"delta", {{"stop_reason", "end_turn"}}},
                                  {"usage", {{"output_tokens", 5}}}}) +
                   data_line(json{{"type", "message_stop"}});
        case Vendor::Gemini:
            // Gemini has no end marker of its own here: the finishReason in this last event, whose
            // parts are empty, tells that the answer is complete.
            return data_line(json{{"candidates", json::array({json{{"content", {{"role", "model"}, {"parts", json::array()}}},
                                                                   {"finishReason", "STOP"}}})},
                                  {"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}}}});
    }
    return {};
}

ScriptedResponse event_stream(std::vector<ScriptedChunk> chunks) {
    ScriptedResponse r;
    r.headers.set("Content-Type", "text/event-stream");
    r.framing = ScriptedResponse::Framing::Chunked;
    r.chunks = std::move(chunks);
    return r;
}

ScriptedResponse json_error(int status, const json& body) {
    return ScriptedResponse::text(status, body.dump(), "application/json");
}

}  // namespace

std::string answer_events(Vendor v, std::string_view text) { return opening_events(v, text) + closing_events(v); }

ScriptedResponse answer(Vendor v, std::string_view text) { return event_stream({{answer_events(v, text), {}}}); }

std::string refused_url(std::string_view path) {
    // A port the system just handed out and nobody took again.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + std::string(path);
}

ScriptedResponse headers_then_silence(std::chrono::milliseconds hold) {
    // One chunk with no text carries the delay, so the client sees the status and headers but no
    // event.
    ScriptedResponse r = event_stream({{std::string(), hold}});
    r.ending = ScriptedResponse::Ending::Close;
    return r;
}

ScriptedResponse cut_stream(Vendor v, std::string_view text) {
    // Leaves out `closing_events`, so the client gets the text but no finish reason: for OpenAI
    // neither the "stop" chunk nor [DONE] arrives.
    ScriptedResponse r = event_stream({{opening_events(v, text), {}}});
    r.ending = ScriptedResponse::Ending::Close;
    return r;
}

ScriptedResponse malformed_sse() {
    // The HTML line ends in a single newline, so it falls in the same event as the data line after
    // it, whose JSON breaks off at "oops". The [DONE] that follows is a well-formed event, so a
    // client that skips bad events still sees an end.
    return event_stream({{"<html><body>502 Bad Gateway</body></html>\n"
                          "data: {\"choices\": [oops\n\n"
                          "data: [DONE]\n\n",
                          {}}});
}

ScriptedResponse rate_limited(Vendor v, std::chrono::seconds retry_after, std::string_view message) {
    // Stays JSON null unless a case fills it; each vendor nests its message under "error" but
    // names the kind of error differently.
    json body;
    switch (v) {
        case Vendor::OpenAI:
            body = {{"error", {{"message", std::string(message)}, {"type", "requests"}, {"code", "rate_limit_exceeded"}}}};
            break;
        case Vendor::Anthropic:
            body = {{"type", "error"}, {"error", {{"type", "rate_limit_error"}, {"message", std::string(message)}}}};
            break;
        case Vendor::Gemini:
            body = {{"error", {{"code", 429}, {"message", std::string(message)}, {"status", "RESOURCE_EXHAUSTED"}}}};
            break;
    }
    ScriptedResponse r = json_error(429, body);
    // A plain count of seconds: a caller passing std::chrono::minutes(2) gets "120", as the
    // duration converts on the way in.
    r.headers.set("retry-after", std::to_string(retry_after.count()));
    return r;
}

// The views point at string literals, so they stay valid for the whole program. In each text the
// prompt's count exceeds the limit it names, for example 210344 against 200000.
std::string_view context_overflow_message(Vendor v) {
    switch (v) {
        case Vendor::OpenAI:
            return "This model's maximum context length is 128000 tokens. However, your messages resulted in 130512 "
                   "tokens.";
        case Vendor::Anthropic: return "prompt is too long: 210344 tokens > 200000 maximum";
        case Vendor::Gemini:
            return "The input token count (1200344) exceeds the maximum number of tokens allowed (1048576).";
    }
    return {};
}

// Only OpenAI's body has a code of its own for this case. Anthropic's type and Gemini's status are
// general ones for a bad request, so there a client can tell an overflow only by the message.
ScriptedResponse context_overflow(Vendor v) {
    const std::string message(context_overflow_message(v));
    switch (v) {
        case Vendor::OpenAI:
            return json_error(400, {{"error", {{"message", message},
                                               {"type", "invalid_request_error"},
                                               {"code", "context_length_exceeded"}}}});
        case Vendor::Anthropic:
            return json_error(400, {{"type", "error"},
                                    {"error", {{"type", "invalid_request_error"}, {"message", message}}}});
        case Vendor::Gemini:
            return json_error(400, {{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}});
    }
    return {};
}

}  // namespace orvo::test::fake_vendor
