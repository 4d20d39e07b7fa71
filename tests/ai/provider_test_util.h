#pragma once
// What the provider tests build their requests and read their streams with:
// messages of each role, a stream reader fed in pieces, and stream lines
// with the random part of generated call ids taken out.
#include <cstddef>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/provider.h"
#include "stream_describe.h"

namespace orvo::ai::test {

inline Message msg(std::string role, std::string content) {
    return Message{std::move(role), std::move(content), {}, {}, {}, {}};
}

// The calls and results are JSON values, or JSON texts to parse.
inline Message assistant_calls(std::string content, nlohmann::json calls) {
    Message m = msg("assistant", std::move(content));
    m.tool_calls = std::move(calls);
    return m;
}
inline Message assistant_calls(std::string content, const char* calls) {
    return assistant_calls(std::move(content), nlohmann::json::parse(calls));
}

inline Message tool_results(nlohmann::json results, std::string content = "") {
    Message m = msg("tool", std::move(content));
    m.tool_results = std::move(results);
    return m;
}
inline Message tool_results(const char* results, std::string content = "") {
    return tool_results(nlohmann::json::parse(results), std::move(content));
}

// Generated call ids carry a random per-answer suffix ("gemini-call-1-
// 0123456789ab"); the text, or the lines, without it.
inline std::string strip_call_suffix(const std::string& text) {
    static const std::regex suffix("(-call-[0-9]+)-[0-9a-f]{12}");
    return std::regex_replace(text, suffix, "$1");
}
inline Lines strip_call_suffixes(Lines lines) {
    for (auto& l : lines) l = strip_call_suffix(l);
    return lines;
}

// Feeds `body` to a new `Parser` in pieces cut at the ascending offsets
// `cuts`, stopping at the first piece it refuses, then ends the body unless
// `end` is false; the events it emitted, described.
template <class Parser>
Lines feed_stream(const std::string& body, std::vector<std::size_t> cuts = {}, bool end = true) {
    std::vector<StreamEvent> events;
    Parser p([&](StreamEvent e) {
        events.push_back(std::move(e));
        return true;
    });
    std::size_t at = 0;
    cuts.push_back(body.size());
    for (std::size_t c : cuts) {
        if (!p.feed(std::string_view(body).substr(at, c - at))) break;
        at = c;
    }
    if (end) p.end_of_body();
    return describe(events);
}

}  // namespace orvo::ai::test
