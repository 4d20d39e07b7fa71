// The Markdown renderer's bounds on tables: a table within them is a table,
// one past them (too many columns, a row or a line before it too wide, too
// many cells, or past the message's budget) is its own text, escaped, in
// <pre><code>.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/chat/chat_markdown.h"

namespace orvo::server {
namespace {

std::string row(std::size_t cells, const std::string& cell) {
    std::string out = "|";
    for (std::size_t i = 0; i < cells; ++i) out += " " + cell + " |";
    return out + "\n";
}

// A table of `columns` with `body_rows` rows under its header.
std::string table(std::size_t columns, std::size_t body_rows, const std::string& cell = "x") {
    std::string out = row(columns, "h") + row(columns, "---");
    for (std::size_t r = 0; r < body_rows; ++r) out += row(columns, cell);
    return out;
}

// Each line of `text` behind a block quote marker.
std::string quoted(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        auto nl = text.find('\n', at);
        out += "> " + text.substr(at, nl - at + 1);
        at = nl + 1;
    }
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

constexpr std::size_t k_columns = k_markdown_table_max_columns;
// A table of `k_full_columns` with `k_full_rows` under its header holds
// exactly the cells allowed, and two of them the message's budget.
constexpr std::size_t k_full_columns = 50;
constexpr std::size_t k_full_rows = k_markdown_table_max_cells / k_full_columns - 1;
static_assert(k_markdown_table_max_cells % k_full_columns == 0);
static_assert(k_markdown_message_max_table_cells == 2 * k_markdown_table_max_cells);

struct Case {
    const char* name;
    std::string markdown;
    std::size_t tables;  // rendered as tables
    std::size_t fenced;  // rendered as preformatted text
};

TEST(ChatMarkdown, TablesPastTheBoundsArePreformattedText) {
    const Case cases[] = {
        {"as many columns as allowed", table(k_columns, 2), 1, 0},
        {"one column more", table(k_columns + 1, 2), 0, 1},
        {"a body row one cell wider", table(3, 1) + row(k_columns + 1, "y"), 0, 1},
        {"a wide paragraph line before the header",
         "intro " + std::string(2 * k_columns, '|') + "\n" + table(2, 1), 0, 1},
        {"exactly the cells allowed", table(k_full_columns, k_full_rows), 1, 0},
        {"one row more", table(k_full_columns, k_full_rows + 1), 0, 1},
        {"short rows count as wide as the table",
         table(k_full_columns, k_full_rows) + "no pipes here\n", 0, 1},
        {"two tables use up the message's budget, the third is past it",
         table(k_full_columns, k_full_rows) + "\n" + table(k_full_columns, k_full_rows) + "\n" + table(2, 1),
         2, 1},
        {"a small table after a fenced one is still a table", table(k_columns + 1, 1) + "\n" + table(2, 1), 1, 1},
        {"in a block quote", quoted(table(k_columns + 1, 1)), 0, 1},
        {"a wide table quoted in a code fence stays code",
         "```\n" + table(k_columns + 1, 1) + "```\n\n" + table(2, 1), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = markdown_to_html(c.markdown);
        EXPECT_EQ(occurrences(html, "<table>"), c.tables);
        EXPECT_EQ(occurrences(html, "<pre><code>"), c.fenced);
    }
}

TEST(ChatMarkdown, APreformattedTableShowsItsSourceEscaped) {
    const std::string wide = table(k_columns + 1, 1, "<b>&</b>");
    const std::string html = markdown_to_html("Before.\n\n" + wide + "\nAfter.\n");
    std::string escaped;
    for (char c : wide) {
        if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else if (c == '&') escaped += "&amp;";
        else escaped += c;
    }
    EXPECT_EQ(html, "<p>Before.</p>\n<pre><code>" + escaped + "</code></pre>\n<p>After.</p>\n");
}

TEST(ChatMarkdown, ATableWithinTheBoundsKeepsItsCellsAndAlignment) {
    EXPECT_EQ(markdown_to_html("| a | b |\n|:--|--:|\n| 1 | `x \\| y` |\n"),
              "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\"><code>x | y</code></td>\n</tr>\n"
              "</tbody>\n</table>\n");
}

TEST(ChatMarkdown, SoftBreaksAreLineBreaksOnlyWhenAsked) {
    EXPECT_EQ(markdown_to_html("one\ntwo"), "<p>one\ntwo</p>\n");
    EXPECT_EQ(markdown_to_html("one\ntwo", SoftBreaks::line_breaks), "<p>one<br />\ntwo</p>\n");
}

// The saved table of user texts and the HTML sent for each (null: none, the
// interface renders the text). The interface's tests render the same texts
// with its own renderer and compare what each shows. With
// ORVO_WRITE_USER_MARKDOWN_CASES=1 the table is written from this build.
TEST(ChatMarkdown, UserMessagesGetTheSavedHtml) {
    std::ifstream in(ORVO_USER_MARKDOWN_CASES);
    ASSERT_TRUE(in) << ORVO_USER_MARKDOWN_CASES;
    nlohmann::json cases = nlohmann::json::parse(in);
    ASSERT_GT(cases.size(), 20U);
    std::size_t rendered = 0;
    for (auto& c : cases) {
        const std::string text = c.at("text").get<std::string>();
        SCOPED_TRACE(text);
        const std::optional<std::string> html = user_message_html(text);
        if (html) ++rendered;
        if (std::getenv("ORVO_WRITE_USER_MARKDOWN_CASES")) {
            c["html"] = html ? nlohmann::json(*html) : nlohmann::json(nullptr);
            continue;
        }
        const auto& saved = c.at("html");
        if (saved.is_null())
            EXPECT_FALSE(html) << *html;
        else
            EXPECT_EQ(html.value_or("(none)"), saved.get<std::string>());
    }
    EXPECT_GT(rendered, cases.size() / 2);
    if (std::getenv("ORVO_WRITE_USER_MARKDOWN_CASES")) {
        std::ofstream out(ORVO_USER_MARKDOWN_CASES);
        out << cases.dump(1, '\t', false) << "\n";
        ASSERT_TRUE(out.good());
    }
}

}  // namespace
}  // namespace orvo::server
