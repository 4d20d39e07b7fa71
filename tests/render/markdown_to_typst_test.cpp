// The Typst markup written for Markdown, compared as exact text after the
// preamble.
#include "render/markdown_to_typst.h"

#include <string>

#include <gtest/gtest.h>

namespace orvo::render {
namespace {

// Returns only what follows the preamble, so the cases below need not repeat it. The check for the
// preamble is not fatal: the cut at its length is made either way.
std::string typst(std::string_view markdown) {
    const std::string text = markdown_typst_text(markdown);
    EXPECT_TRUE(text.starts_with(kTypstPreamble));
    return text.substr(kTypstPreamble.size());
}

TEST(MarkdownToTypst, Preamble) {
    // The blank line after the settings belongs to the preamble: 25 characters, a newline, 21 more
    // and two newlines make 49.
    EXPECT_EQ(kTypstPreamble.size(), 49u);
    // At those same 49 characters, empty Markdown adds nothing after the preamble; the leading
    // newline in the cases below comes from their first block.
    EXPECT_EQ(markdown_typst_text(""), "#set page(margin: 0.85in)\n#set text(size: 11pt)\n\n");
}

TEST(MarkdownToTypst, Markup) {
    struct Case {
        const char* name;
        const char* markdown;
        const char* typst;
    };
    // Text that Typst would read as markup must come out escaped: `//` would start a comment and
    // `=` at a line start a heading. Lists end with one newline for the last line and one for each
    // list closed, so three nested levels end in four. Ordered items become `+`, which drops the
    // starting number. Table cells are written as one flat run that `columns` splits into rows.
    const std::vector<Case> cases = {
        {"heading", "# Title\n", "\n= Title\n"},
        {"level three", "### Sub\n", "\n=== Sub\n"},
        {"escapes", "Price $5 #1 @me\n", "\nPrice \\$5 \\#1 \\@me\n"},
        {"slashes are no comment", "see a//b and more\n", "\nsee a\\/\\/b and more\n"},
        {"equals sign is no heading", "= 5 is a number\n", "\n\\= 5 is a number\n"},
        {"number after a hard break is no item", "foo  \n2. bar\n", "\nfoo \\\n2\\. bar\n"},
        {"plus at a paragraph start", "\\+ one\n", "\n\\+ one\n"},
        {"task syntax stays text", "- [ ] x\n", "\n- \\[ \\] x\n\n"},
        {"bullets", "- a\n- b\n", "\n- a\n- b\n\n"},
        {"nested", "- a\n  - b\n    - c\n", "\n- a\n  - b\n    - c\n\n\n\n"},
        {"ordered from three", "3. a\n4. b\n", "\n+ a\n+ b\n\n"},
        {"loose list keeps text on the marker line", "- a\n\n- b\n", "\n- a\n- b\n\n"},
        {"loose item with two paragraphs", "- a\n\n  more\n", "\n- a\n\n  more\n\n"},
        {"table", "| A | B |\n|---|---|\n| 1 | 2 |\n", "\n#table(\n  columns: 2,\n  [A],\n  [B],\n  [1],\n  [2],\n)\n"},
        {"cell markup stays in its cell", "| *a* b | `c` |\n|---|---|\n| | [l](u) |\n",
         "\n#table(\n  columns: 2,\n  [_a_ b],\n  [c],\n  [],\n  [#link(\"u\")[l]],\n)\n"},
        {"fence with info", "```shell extra\necho $x\n```\n", "\n```shell\necho $x\n```\n"},
        {"fence longer than the code's backticks", "````\na ``` b\n````\n", "\n````\na ``` b\n````\n"},
        {"indented code", "    x = 1\n", "\n```\nx = 1\n```\n"},
        {"code span", "`a`b`` ` ``\n", "\n`a`b`'`\n"},
        {"link", "[t_x](http://a/\"q\")\n", "\n#link(\"http://a/\\\"q\\\"\")[t\\_x]\n"},
        {"image alt text", "![logo](a.png)\n", "\nlogo\n"},
        {"inline html", "a <b>word</b>\n", "\na word\n"},
        {"quote", "> q\n", "\n#quote(block: true)[\nq\n]\n"},
        {"rule", "***\n", "\n#line(length: 100%)\n"},
        {"strike and emphasis", "~~s~~ *e* **b**\n", "\n#strike[s] _e_ *b*\n"},
        {"soft break", "a\nb\n", "\na b\n"},
    };
    // The case name in the message tells which row failed; the remaining rows still run.
    for (const auto& c : cases) EXPECT_EQ(typst(c.markdown), c.typst) << c.name;
}

}  // namespace
}  // namespace orvo::render
