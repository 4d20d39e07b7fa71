#pragma once
// Telling a run's own model requests from the side calls the program makes
// on the same provider (the objective classifier at each run's start, the
// chat title after it, the summary after each tool batch, the memory fact
// extraction), for tests that
// read what a fake vendor received.
#include <string_view>
#include <vector>

#include "support/fake_http_server.h"

namespace orvo::test {

inline bool is_side_call(std::string_view body) {
    return body.find("You judge whether an AI assistant finished its turn") != std::string_view::npos ||
           body.find("You are a precise fact extractor. Return only valid JSON.") != std::string_view::npos ||
           body.find("You are classifying whether a user has started a NEW task") != std::string_view::npos ||
           body.find("Generate a 3-7 word title for this conversation.") != std::string_view::npos ||
           body.find(
               "Generate a single concise sentence (past tense, max 80 chars) describing what these tool "
               "operations") != std::string_view::npos;
}

// The requests of the runs themselves, in the order they came.
inline std::vector<RecordedRequest> turn_requests(const std::vector<RecordedRequest>& all) {
    std::vector<RecordedRequest> out;
    for (const auto& r : all) {
        if (!is_side_call(r.body)) out.push_back(r);
    }
    return out;
}

}  // namespace orvo::test
