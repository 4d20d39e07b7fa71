#pragma once
// Shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/utf8.h"

namespace orvo::fuzz {

// A failed check: says which, then aborts, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define ORVO_FUZZ_CHECK(cond) \
    do {                      \
        if (!(cond)) ::orvo::fuzz::fail(#cond); \
    } while (0)

// Every log message is still formatted (its fields are exercised) but goes
// nowhere: no console, no file.
inline void quiet_logging() {
    core::LogOptions opts;
    opts.filter = "debug";
    opts.console = false;
    opts.color = false;
    core::init_logging(opts);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline bool valid_utf8(std::string_view s) { return core::is_valid_utf8(s); }

// Two texts from one input: before its first newline, and after it (empty
// when there is none).
struct TwoTexts {
    std::string_view first;
    std::string_view second;
};

inline TwoTexts split_first_line(std::string_view input) {
    const auto nl = input.find('\n');
    if (nl == std::string_view::npos) return {input, {}};
    return {input.substr(0, nl), input.substr(nl + 1)};
}

// Cuts `text` into the pieces a network read might deliver. The first byte
// of the input picks the cutting: '0' (or an empty input) gives one piece,
// anything else pieces of 1 to 2*(b%32+1) bytes in a sequence derived from
// it. The rest of the input is the text, so a seed file is its first byte
// followed by plain text.
struct Chunked {
    std::string_view text;
    std::vector<std::string_view> pieces;
};

inline Chunked chunk_input(std::string_view input) {
    Chunked out;
    if (input.empty()) return out;
    const unsigned char b = static_cast<unsigned char>(input.front());
    out.text = input.substr(1);
    if (b == '0') {
        out.pieces.push_back(out.text);
        return out;
    }
    std::uint32_t state = b * 2654435761u + 1;
    const std::size_t span = 2 * (b % 32 + 1);
    std::string_view rest = out.text;
    while (!rest.empty()) {
        state = state * 1664525u + 1013904223u;
        std::size_t n = 1 + (state >> 16) % span;
        if (n > rest.size()) n = rest.size();
        out.pieces.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    return out;
}

}  // namespace orvo::fuzz
