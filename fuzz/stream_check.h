#pragma once
// The checks every provider stream reader must pass, whatever bytes the
// service sends: each event's texts are UTF-8 (they become JSON frames), a
// tool call's input writes as JSON, nothing follows Done, and a reader that
// said it wants no more bytes says nothing more when the body ends.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/provider.h"
#include "core/json_write.h"
#include "fuzz_support.h"

namespace orvo::fuzz {

inline void check_json_writes(const nlohmann::json& v) {
    // nlohmann's own writer throws on text that is not UTF-8; the project's
    // writer never fails but must give UTF-8.
    try {
        (void)v.dump();
    } catch (const std::exception&) {
        fail("a JSON value of an event does not write");
    }
    ORVO_FUZZ_CHECK(valid_utf8(core::dump_json(v)));
}

inline void check_event(const ai::StreamEvent& e) {
    ORVO_FUZZ_CHECK(valid_utf8(e.text));
    if (e.tool_call) {
        ORVO_FUZZ_CHECK(valid_utf8(e.tool_call->id));
        ORVO_FUZZ_CHECK(valid_utf8(e.tool_call->name));
        check_json_writes(e.tool_call->input);
        if (e.tool_call->invalid_input) ORVO_FUZZ_CHECK(valid_utf8(*e.tool_call->invalid_input));
    }
    if (e.error) ORVO_FUZZ_CHECK(valid_utf8(*e.error));
    if (e.stop_reason) ORVO_FUZZ_CHECK(valid_utf8(*e.stop_reason));
    if (e.provider_metadata) {
        for (const auto& [k, v] : *e.provider_metadata) ORVO_FUZZ_CHECK(valid_utf8(k) && valid_utf8(v));
    }
    if (e.thinking_block) {
        ORVO_FUZZ_CHECK(valid_utf8(e.thinking_block->thinking));
        ORVO_FUZZ_CHECK(valid_utf8(e.thinking_block->signature));
        ORVO_FUZZ_CHECK(valid_utf8(e.thinking_block->redacted));
    }
}

// Feeds the input (cut as chunk_input says) to a reader of a streamed body,
// ends the body and checks what came out.
template <class Parser>
int run_stream_reader(const std::uint8_t* data, std::size_t size) {
    const Chunked in = chunk_input(as_text(data, size));
    std::vector<ai::StreamEvent> events;
    Parser parser([&events](ai::StreamEvent e) {
        events.push_back(std::move(e));
        return true;
    });
    bool wanting = true;
    for (auto piece : in.pieces) {
        if (!parser.feed(piece)) {
            wanting = false;
            break;
        }
    }
    const std::size_t before_end = events.size();
    parser.end_of_body();
    if (!wanting) ORVO_FUZZ_CHECK(events.size() == before_end);
    // The answer has ended one way or the other.
    ORVO_FUZZ_CHECK(!events.empty());
    const auto last = events.back().kind;
    ORVO_FUZZ_CHECK(last == ai::StreamEventKind::Done || last == ai::StreamEventKind::Error);
    // After the end nothing more comes, whatever else happens.
    const std::size_t ended = events.size();
    parser.read_failed("connection reset");
    parser.cancelled();
    ORVO_FUZZ_CHECK(events.size() == ended);
    ORVO_FUZZ_CHECK(!parser.feed("data: {}\n"));
    ORVO_FUZZ_CHECK(events.size() == ended);

    std::size_t done = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        check_event(events[i]);
        if (events[i].kind == ai::StreamEventKind::Done) {
            ++done;
            ORVO_FUZZ_CHECK(i + 1 == events.size());
        }
    }
    ORVO_FUZZ_CHECK(done <= 1);
    return 0;
}

}  // namespace orvo::fuzz
