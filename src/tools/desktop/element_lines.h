#pragma once
// The element scan as the accessibility back end writes it, read into
// elements: a header line "APP||<name>", one "WINDOWS||<count>", then one
// line per element "role||label||x,y,w,h". Each element gets a short id of
// a role letter and a number ("B1", "T2") that later input actions name.
//
//   auto head = parse_scan_header(text);               // app, window count, rest
//   auto elements = parse_element_lines(head.rest);
//   assign_element_ids(elements);                      // B1, T1, B2, ...
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/desktop/snapshot_store.h"

namespace orvo::tools::desktop {

struct ScanHeader {
    std::string app;                          // "" without an "APP||" line
    std::optional<std::uint64_t> window_count;  // none without a readable "WINDOWS||" line
    std::string_view rest;                    // the element lines
};

// Never fails: a text without the header lines is all element lines.
ScanHeader parse_scan_header(std::string_view text);

// One element per line with at least two "||"; other lines are skipped.
// Bounds that are not exactly four integers read as all zero. Ids are empty.
std::vector<SnapshotElement> parse_element_lines(std::string_view text);

// B (buttons, check boxes, radios, pop-ups), T (text fields, combo boxes),
// L (links), S (static text, headings, labels), I (images), G (groups,
// lists, tables, outlines), M (menus), else X.
char element_role_code(std::string_view role);

// Numbers the elements per role letter in list order, replacing old ids.
void assign_element_ids(std::vector<SnapshotElement>& elements);

}  // namespace orvo::tools::desktop
