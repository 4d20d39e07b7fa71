#pragma once
// Markdown of chat messages rendered to HTML for the interface.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

// CommonMark with the table and strikethrough extensions. The text comes
// from a model and is shown in a privileged window, so the renderer runs in
// its safe mode: raw HTML is left out (an HTML comment stands in its place)
// and links or images whose address is javascript:, vbscript:, file: or a
// non-image data: get an empty address.
//
// The table extension's work grows with the square of a row's cells, so a
// table is rendered as a table only within the bounds below; past them its
// lines (from its header row to its last row) are shown as they were
// written, escaped, in <pre><code>.
//
// A soft line break (a single newline inside a paragraph) is a space, or,
// with SoftBreaks::line_breaks, a line break.
enum class SoftBreaks { spaces, line_breaks };
std::string markdown_to_html(std::string_view markdown, SoftBreaks breaks = SoftBreaks::spaces);

// A user message's text rendered as the interface renders it (a soft line
// break is a line break), or nothing for a text the two renderers may show
// differently (raw HTML or a mention, a bare or mail address, a task box, a
// link with a scheme, a character reference): the interface renders those
// itself. The saved table in the tests holds the cases compared.
std::optional<std::string> user_message_html(std::string_view text);

// No line of a table (header, delimiter or body row, or a line of the
// paragraph its header row ends) may hold more cells than this.
inline constexpr std::size_t k_markdown_table_max_columns = 64;
// Cells of one table: those of its header row and of the paragraph lines
// before it, and of its body rows, each counted at least as wide as the
// table.
inline constexpr std::size_t k_markdown_table_max_cells = 10'000;
// Cells of all the tables of one message rendered as tables.
inline constexpr std::size_t k_markdown_message_max_table_cells = 20'000;

}  // namespace orvo::server
