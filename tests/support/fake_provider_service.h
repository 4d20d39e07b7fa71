#pragma once
// A model vendor's service as FakeHttpServer answers: streamed answers in
// each vendor's wire format, and the faults a real service shows (a port
// nobody listens on, headers and then silence, a stream cut midway, a body
// that is no event stream, a 429 with Retry-After, each vendor's own words
// for a conversation that does not fit the context).
//
//   FakeHttpServer vendor;
//   vendor.enqueue(fake_vendor::cut_stream(Vendor::OpenAI, "one two three"));
//   auto p = ai::new_openai_compatible_provider("k", "m", vendor.url("/v1"));
#include <chrono>
#include <string>
#include <string_view>

#include "support/fake_http_server.h"

namespace orvo::test::fake_vendor {

enum class Vendor { OpenAI, Anthropic, Gemini };

// The server-sent events of an answer that streams `text` in one delta and
// ends well.
std::string answer_events(Vendor v, std::string_view text);
// A 200 answer with those events.
ScriptedResponse answer(Vendor v, std::string_view text);

// A loopback URL (with `path`) on a port nobody listens on: connecting is
// refused.
std::string refused_url(std::string_view path = "/");

// A 200 event-stream head, then nothing for `hold` (the connection stays
// open), then the connection closes.
ScriptedResponse headers_then_silence(std::chrono::milliseconds hold = std::chrono::seconds(30));

// The start of an answer whose text is `text`, then the connection closes
// before the stream's end.
ScriptedResponse cut_stream(Vendor v, std::string_view text);

// A 200 event-stream answer whose lines are not the vendor's events.
ScriptedResponse malformed_sse();

// A 429 in the vendor's form whose message is `message`, with a
// Retry-After header of `retry_after` seconds.
ScriptedResponse rate_limited(Vendor v, std::chrono::seconds retry_after,
                              std::string_view message = "Rate limit reached, please slow down");

// A 400 saying, in the vendor's own words, that the prompt does not fit.
ScriptedResponse context_overflow(Vendor v);
// The vendor's message in that answer.
std::string_view context_overflow_message(Vendor v);

}  // namespace orvo::test::fake_vendor
