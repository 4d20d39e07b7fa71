#pragma once
// A strict reader of what an IMAP server sends: tagged and untagged lines
// whose data are atoms, numbers, quoted strings, literals ({n} then n
// bytes), NIL and parenthesised lists. Status lines (OK, NO, BAD, BYE,
// PREAUTH, CAPABILITY and continuations) keep their text as it came.
//
//   auto got = read_imap_lines(buffer);  // complete lines only
//   if (!got) ... the server broke the grammar
//   buffer.erase(0, got->consumed);
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::net {

struct ImapValue {
    enum class Kind { atom, number, string, nil, list };
    Kind kind = Kind::atom;
    std::string text;               // atom, number's digits, string's content
    std::vector<ImapValue> items;   // a list's members
};

struct ImapLine {
    std::string tag;                // "*", "+" or the command's tag
    std::string status;             // OK, NO, BAD, BYE, PREAUTH, CAPABILITY; empty for data lines
    std::string text;               // a status or continuation line's rest
    std::vector<ImapValue> values;  // a data line's values
};

struct ImapLines {
    std::vector<ImapLine> lines;
    std::size_t consumed = 0;  // bytes of `data` the lines took; the rest is an unfinished line
};

inline constexpr std::size_t kImapLiteralLimit = 64 * 1024 * 1024;

// Every complete line at the start of `data`; an error names the first fault.
std::expected<ImapLines, std::string> read_imap_lines(std::string_view data);

}  // namespace orvo::net
