#pragma once
// The text helpers of the web tool, shared with deep research: the address
// test that keeps fetches off internal networks, HTML to plain text, the
// line chunker, the long-output spill and a few small URL and page checks.
// All are synchronous and keep no state; only spill_long_output touches the
// file system.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.h"

namespace orvo::tools::web {

// The address test of core/ip_address.h, under the name the web tool's
// callers use.
using core::is_public_address;

// Tags, script and style content removed, every white-space run folded to
// one blank, six entities decoded. Tag names are matched in ASCII lower case.
std::string strip_html(std::string_view html);
// strip_html, then each line trimmed and empty lines dropped.
std::string html_to_text(std::string_view html);

// Lines (a trailing "\r" removed) gathered into chunks of at most
// `max_bytes`; a line longer than that is cut at character boundaries so
// that no chunk exceeds it (a single character wider than `max_bytes` still
// makes a chunk of its own). A `max_bytes` of 0 counts as 4000.
std::vector<std::string> chunk_lines(std::string_view text, std::size_t max_bytes);

// The published 64-bit FNV-1a hash.
std::uint64_t fnv1a64(std::string_view bytes);

// Texts of 15001 bytes or more keep their first 9000 and last 6000 bytes
// (at character boundaries) around a notice; the whole text is written to
// `<folder>/<fnv1a64(label or text)>.txt`. `folder` absent: the data
// directory's cache/web (the system temporary directory's when there is no
// data directory).
std::string spill_long_output(std::string_view text, std::optional<std::string_view> label,
                              const std::optional<std::filesystem::path>& folder = std::nullopt);
std::filesystem::path default_spill_folder();

extern const std::string_view kLoginWallNote;
// kLoginWallNote when two of the five login marker groups are present.
std::optional<std::string> login_wall_note(std::string_view url, std::string_view page_text);

// Scheme, "://" and authority of a URL; "" when it has no "://".
std::string site_origin(std::string_view url);

// The document, archive, program or media extension a URL's path ends in.
std::optional<std::string> document_link_extension(std::string_view url);

// Percent-encoding of every byte but ASCII letters, digits and "-._~".
std::string encode_query_component(std::string_view text);

// At most `n` bytes at a character boundary, "…" appended when cut.
std::string cut_to_bytes(std::string_view text, std::size_t n);
// The smallest character boundary at or above `pos`.
std::size_t ceil_char_boundary(std::string_view text, std::size_t pos);
// The number of UTF-8 characters (an invalid byte counts as one).
std::size_t char_count(std::string_view text);

}  // namespace orvo::tools::web
