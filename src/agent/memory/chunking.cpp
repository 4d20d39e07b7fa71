#include "agent/memory/chunking.h"

#include <algorithm>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::memory {

namespace {

// Positions right after a paragraph break ("\n\n") or right after a
// sentence mark followed by a space or a line feed, ascending, ending with
// the text's length.
std::vector<std::size_t> break_positions(std::string_view text) {
    const std::size_t n = text.size();
    std::vector<std::size_t> out;
    std::size_t i = 0;
    while (i + 1 < n) {
        const char c = text[i];
        const char next = text[i + 1];
        if (c == '\n' && next == '\n') {
            out.push_back(i + 2);
            i += 2;
            continue;
        }
        if ((c == '.' || c == '!' || c == '?') && (next == ' ' || next == '\n')) out.push_back(i + 1);
        ++i;
    }
    if (out.empty() || out.back() != n) out.push_back(n);
    return out;
}

}  // namespace

std::vector<TextChunk> chunk_text(std::string_view text) {
    const std::size_t n = text.size();
    if (n <= k_single_piece_limit) return {TextChunk{std::string(text), 0, n}};

    const auto breaks = break_positions(text);
    std::vector<TextChunk> out;
    std::size_t s = 0;
    while (true) {
        const std::size_t limit = std::min(s + k_chunk_window, n);
        // The largest break b with s < b <= limit.
        auto it = std::upper_bound(breaks.begin(), breaks.end(), limit);
        std::size_t end = 0;
        if (it != breaks.begin() && *std::prev(it) > s) {
            end = *std::prev(it);
        } else {
            end = core::floor_char_boundary(text, limit);
            // A window that starts inside a long character run always holds
            // at least one whole character.
            if (end <= s) end = limit;
        }
        auto piece = core::trim_unicode(text.substr(s, end - s));
        if (!piece.empty()) out.push_back(TextChunk{std::string(piece), s, end});
        if (end >= n) break;
        std::size_t next = end;
        if (end >= k_chunk_overlap + 1) {
            // The smallest break b with end - 320 <= b < end.
            auto b = std::lower_bound(breaks.begin(), breaks.end(), end - k_chunk_overlap);
            if (b != breaks.end() && *b<end&& * b> s) next = *b;
        }
        s = next;
    }
    return out;
}

}  // namespace orvo::agent::memory
