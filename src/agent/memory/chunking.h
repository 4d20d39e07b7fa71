#pragma once
// Cutting a text into pieces of bounded size before they are embedded and
// stored as memory chunks. A short text stays whole; a long one is cut at
// paragraph and sentence ends where it can and hard (on a character
// boundary) where it cannot, and consecutive pieces overlap by up to 320
// bytes so that a sentence near a cut stands whole in one of them. Every
// length and offset is a count of bytes of the UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent::memory {

struct TextChunk {
    std::string text;       // the window's bytes, trimmed of white space (a short text is kept as it is)
    std::size_t start = 0;  // where the window begins in the input
    std::size_t end = 0;    // where it ends, exclusive (before trimming)

    bool operator==(const TextChunk&) const = default;
};

inline constexpr std::size_t k_single_piece_limit = 1920;
inline constexpr std::size_t k_chunk_window = 1600;
inline constexpr std::size_t k_chunk_overlap = 320;

// Pure: no state, no failure. A text of at most 1920 bytes (the empty one
// included) gives one piece; the list is empty only for a longer text of
// nothing but white space.
std::vector<TextChunk> chunk_text(std::string_view text);

}  // namespace orvo::agent::memory
