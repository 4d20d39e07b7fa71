/*
 * Cuts a session key at its colons and chooses a layout by the first segment. Keys starting with
 * "acp", "subagent" or "agent" have layouts of their own and return early. Other keys pass two
 * steps in order: a check of the second segment, then a scan for a topic or thread marker, whose
 * findings overwrite those of the first step. Parts that a key lacks stay empty or false.
 */
#include "agent/sessions/session_key.h"

#include <vector>

namespace orvo::agent {
namespace {

// Empty segments are kept, so "a::b" gives "a", "" and "b", and even an empty key gives one
// segment; this is why seg[0] can be read without a check. The views point into the key and are
// valid only as long as its text is.
std::vector<std::string_view> split_colon(std::string_view key) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = key.find(':', start);
        if (pos == std::string_view::npos) {
            out.push_back(key.substr(start));
            return out;
        }
        out.push_back(key.substr(start, pos - start));
        start = pos + 1;
    }
}

// Segments [from, to) (0-based) joined with ':'.
std::string join(const std::vector<std::string_view>& seg, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < seg.size(); ++i) {
        if (i > from) out += ':';
        out += seg[i];
    }
    return out;
}

}  // namespace

SessionKeyInfo parse_session_key(std::string_view key) {
    SessionKeyInfo info;
    if (key.empty()) return info;
    info.raw = std::string(key);
    const auto seg = split_colon(key);
    const std::size_t n = seg.size();

    if (seg[0] == "acp") {
        info.is_acp = true;
        info.rest = join(seg, 1, n);
        return info;
    }
    if (seg[0] == "subagent") {
        info.is_subagent = true;
        info.rest = join(seg, 1, n);
        return info;
    }
    if (seg[0] == "agent") {
        if (n >= 2) info.agent_id = std::string(seg[1]);
        if (n >= 3) {
            info.channel = std::string(seg[2]);
            // The rest begins at the channel itself: "agent:7:telegram:dm:42" gives the channel
            // "telegram" and the rest "telegram:dm:42".
            info.rest = join(seg, 2, n);
        }
        return info;
    }

    // Generic key: the kind segment.
    if (n >= 3) {
        info.channel = std::string(seg[0]);
        const auto kind = seg[1];
        if (kind == "dm" || kind == "group" || kind == "channel") {
            info.chat_type = std::string(kind);
            info.target_id = std::string(seg[2]);
            if (n >= 4) info.rest = join(seg, 3, n);
        } else if (kind == "topic" || kind == "thread") {
            info.target_id = std::string(seg[2]);
            info.parent_key = std::string(seg[0]);
            (kind == "topic" ? info.is_topic : info.is_thread) = true;
            if (n >= 4) info.rest = join(seg, 3, n);
        }
    }
    // The first thread or topic marker that is not the last segment.
    if (n >= 2) {
        // The bound leaves out the last segment, as a marker there has no id after it. For
        // "telegram:group:5:topic:9" the step above set the target to "5"; the scan stops at i = 3
        // and makes the target "9" and the parent "telegram:group:5", while chat_type stays
        // "group".
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (seg[i] != "topic" && seg[i] != "thread") continue;
            info.target_id = std::string(seg[i + 1]);
            info.parent_key = join(seg, 0, i);
            if (i + 2 < n) info.rest = join(seg, i + 2, n);
            (seg[i] == "topic" ? info.is_topic : info.is_thread) = true;
            break;
        }
    }
    return info;
}

}  // namespace orvo::agent
