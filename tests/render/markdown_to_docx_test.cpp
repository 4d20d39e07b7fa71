// Markdown to a Word document, opened with python-docx and read back as
// its paragraphs, runs and tables with their direct formatting.
#include "render/markdown_to_docx.h"

#include <string>

#include <gtest/gtest.h>

#include "python_reader.h"

namespace orvo::render {
namespace {

using nlohmann::json;

// Reads the XML itself, because python-docx's own properties would not show all the direct
// formatting. A run without its own size makes the script fail, and "szCs" appears only when the
// complex-script size is missing or differs, so an expected run without that key also asserts that
// both sizes agree. Other keys appear only when the element is present. Runs are taken from
// directly under the paragraph, so text inside a hyperlink is not seen here.
constexpr std::string_view kReadDocument = R"py(
import json, sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
W = lambda name: qn("w:" + name)
def attrs(el):
    return {k.split("}")[1]: v for k, v in el.attrib.items()} if el is not None else None
def run(r):
    rpr = r.find(W("rPr"))
    get = lambda name: rpr.find(W(name)) if rpr is not None else None
    text = "".join(c.text or "" if c.tag == W("t") else "\n" for c in r if c.tag in (W("t"), W("br")))
    out = {"t": text, "sz": int(get("sz").get(W("val")))}
    for flag in ("b", "i"):
        if get(flag) is not None: out[flag] = True
    if get("color") is not None: out["color"] = get("color").get(W("val"))
    if get("rFonts") is not None: out["font"] = attrs(get("rFonts"))
    if get("szCs") is None or get("szCs").get(W("val")) != get("sz").get(W("val")): out["szCs"] = "differs"
    return out
def para(p):
    ppr = p.find(W("pPr"))
    out = {"runs": [run(r) for r in p.findall(W("r"))]}
    if ppr is not None:
        if ppr.find(W("spacing")) is not None: out["spacing"] = attrs(ppr.find(W("spacing")))
        if ppr.find(W("jc")) is not None: out["jc"] = ppr.find(W("jc")).get(W("val"))
        num = ppr.find(W("numPr"))
        if num is not None: out["num"] = [int(num.find(W("ilvl")).get(W("val"))), int(num.find(W("numId")).get(W("val")))]
    return out
body = []
for el in d.element.body:
    if el.tag == W("p"):
        body.append(para(el))
    elif el.tag == W("tbl"):
        rows = []
        for tr in el.findall(W("tr")):
            cells = []
            for tc in tr.findall(W("tc")):
                shd = tc.find(W("tcPr") + "/" + W("shd"))
                cells.append({"fill": shd.get(W("fill")) if shd is not None else None,
                              "p": [para(p) for p in tc.findall(W("p"))]})
            rows.append(cells)
        body.append({"table": rows, "width": attrs(el.find(W("tblPr") + "/" + W("tblW"))),
                     "borders": [attrs(b) for b in el.find(W("tblPr") + "/" + W("tblBorders"))]})
sect = d.sections[0]._sectPr
print(json.dumps({"body": body, "pgSz": attrs(sect.find(W("pgSz"))), "pgMar": attrs(sect.find(W("pgMar"))),
                  "paragraph_texts": [p.text for p in d.paragraphs]}))
)py";

// Gives JSON null after recording the failure when the conversion is refused, so each test checks
// for null first.
json read_docx(const std::string& markdown) {
    auto docx = markdown_to_docx(markdown);
    if (!docx) {
        ADD_FAILURE() << docx.error().message;
        return nullptr;
    }
    return test::read_back_with_python(kReadDocument, *docx, "doc.docx");
}

// Attribute values stay strings, as they are in the XML. Distances are twentieths of a point, so
// 140 is 7 pt. With the "auto" rule a line counts 240, so 276 is 1.15 lines.
const json kBodySpacing = {{"after", "140"}, {"line", "276"}, {"lineRule", "auto"}};

// A run with no formatting but its size, which Word counts in half-points: 22 is 11 pt. Objects
// are compared whole, so an unexpected bold, colour or font fails the match.
json plain(const char* text, int size = 22) { return {{"t", text}, {"sz", size}}; }

TEST(MarkdownToDocx, PageAndHeading) {
    const json doc = read_docx("# Title\n");
    ASSERT_FALSE(doc.is_null());
    // In twentieths of a point this is A4, 210 by 297 mm. On the same scale the margins of 1701
    // are 3 cm, and the top one of 1985 is 3.5 cm.
    EXPECT_EQ(doc["pgSz"], (json{{"w", "11906"}, {"h", "16838"}}));
    EXPECT_EQ(doc["pgMar"], (json{{"top", "1985"}, {"right", "1701"}, {"bottom", "1701"}, {"left", "1701"},
                                  {"header", "851"}, {"footer", "992"}, {"gutter", "0"}}));
    ASSERT_EQ(doc["body"].size(), 1u);
    // Size 48 is 24 pt. Bold and colour are written on the run itself, not left to the heading
    // style.
    EXPECT_EQ(doc["body"][0], (json{{"runs", {{{"t", "Title"}, {"sz", 48}, {"b", true}, {"color", "0077A8"}}}},
                                    {"spacing", {{"before", "280"}, {"after", "120"}}}}));
}

TEST(MarkdownToDocx, EmptySourceHasNoParagraph) {
    // An empty source gives no paragraph at all, not one empty paragraph. The section properties
    // are still in the body, but the reader passes over them.
    for (const char* md : {"", "  \n\n\t\n"}) {
        const json doc = read_docx(md);
        ASSERT_FALSE(doc.is_null());
        EXPECT_TRUE(doc["body"].empty()) << doc["body"].dump();
    }
}

// One block of Markdown and the paragraphs it gives.
TEST(MarkdownToDocx, Blocks) {
    const json italic = {{"i", true}};
    // The body is an array even for one paragraph, which explains the extra level of braces: the
    // JSON library takes a brace list for an object when all its elements are pairs that start
    // with a string, and for an array otherwise.
    struct Case {
        const char* name;
        const char* markdown;
        json body;
    };
    // Some rows fix results a reader may not expect. The end of an inner emphasis also ends the
    // outer one, so " c" is plain, and a quote's italics end the same way. A hard break starts a
    // new paragraph, while a soft break becomes a run of one space at body size, even in a
    // heading. An HTML block is dropped with its text, but inline tags leave their word behind.
    // Text splits into several runs wherever the Markdown had markup.
    const std::vector<Case> cases = {
        {"heading sizes", "## two\n\n###### six\n",
         {{{"runs", {{{"t", "two"}, {"sz", 38}, {"b", true}, {"color", "0077A8"}}}},
           {"spacing", {{"before", "280"}, {"after", "120"}}}},
          {{"runs", {{{"t", "six"}, {"sz", 24}, {"b", true}, {"color", "0077A8"}}}},
           {"spacing", {{"before", "280"}, {"after", "120"}}}}}},
        {"inner emphasis ends the outer one", "*a _b_ c*\n",
         {{{"runs", {{{"t", "a "}, {"sz", 22}, {"i", true}}, {{"t", "b"}, {"sz", 22}, {"i", true}}, plain(" c")}},
           {"spacing", kBodySpacing}}}},
        {"code in a heading", "# a `x`\n",
         {{{"runs",
            {{{"t", "a "}, {"sz", 48}, {"b", true}, {"color", "0077A8"}},
             {{"t", "x"}, {"sz", 48}, {"b", true}, {"color", "0077A8"}, {"font", {{"ascii", "Courier New"}}}}}},
           {"spacing", {{"before", "280"}, {"after", "120"}}}}}},
        {"hard break", "one  \ntwo\n",
         {{{"runs", {plain("one")}}, {"spacing", kBodySpacing}}, {{"runs", {plain("two")}}, {"spacing", kBodySpacing}}}},
        {"setext heading keeps a body-size space", "big\nword\n===\n",
         {{{"runs",
            {{{"t", "big"}, {"sz", 48}, {"b", true}, {"color", "0077A8"}},
             {{"t", " "}, {"sz", 22}, {"b", true}, {"color", "0077A8"}},
             {{"t", "word"}, {"sz", 48}, {"b", true}, {"color", "0077A8"}}}},
           {"spacing", {{"before", "280"}, {"after", "120"}}}}}},
        {"code block lines break", "```\nint a;\n  b();\n```\n",
         {{{"runs", {{{"t", "int a;\n  b();"}, {"sz", 22}, {"font", {{"ascii", "Courier New"}}}}}},
           {"spacing", kBodySpacing}}}},
        {"quote", "> a *b* c\n\nafter\n",
         {{{"runs", {{{"t", "a "}, {"sz", 22}, {"i", true}}, {{"t", "b"}, {"sz", 22}, {"i", true}}, plain(" c")}},
           {"spacing", kBodySpacing}},
          {{"runs", {plain("after")}}, {"spacing", kBodySpacing}}}},
        {"rule", "a\n\n***\n\nb\n",
         {{{"runs", {plain("a")}}, {"spacing", kBodySpacing}},
          {{"runs", {{{"t", "\u2014 \u00B7 \u2014"}, {"sz", 22}, {"color", "D7DDE3"}}}}, {"jc", "center"}},
          {{"runs", {plain("b")}}, {"spacing", kBodySpacing}}}},
        {"strike, task and footnote syntax stay text", "~~gone~~ [ ] x[^1] $m$\n",
         {{{"runs", {plain("gone"), plain(" [ ] x[^1] $m$")}}, {"spacing", kBodySpacing}}}},
        {"html dropped, the word kept", "<div>\nblock\n</div>\n\na <b>word</b> c\n",
         {{{"runs", {plain("a "), plain("word"), plain(" c")}}, {"spacing", kBodySpacing}}}},
        {"control characters dropped", "a\x01\x0B" "b\xEF\xBF\xBE\n",
         {{{"runs", {plain("ab")}}, {"spacing", kBodySpacing}}}},
    };
    for (const auto& c : cases) {
        const json doc = read_docx(c.markdown);
        ASSERT_FALSE(doc.is_null()) << c.name;
        // The array is compared whole, so an extra or missing paragraph fails too. The dump shows
        // what was read.
        EXPECT_EQ(doc["body"], c.body) << c.name << "\n" << doc["body"].dump();
    }
    (void)italic;
}

TEST(MarkdownToDocx, ListsNumberEachOrderedListFromOne) {
    // The source holds a tight ordered list with a bullet nested in it, a paragraph, a second
    // ordered list and a loose bullet list: seven paragraphs in all.
    const json doc = read_docx("1. a\n2. b\n   - inner\n\ntext\n\n1. c\n\n- d\n\n- e\n");
    ASSERT_FALSE(doc.is_null());
    const json& body = doc["body"];
    ASSERT_EQ(body.size(), 7u) << body.dump();
    // The pair is the indent level, counted from 0, and the numbering id. Bullets use id 2 and
    // ordered lists take ids from 3 upwards.
    EXPECT_EQ(body[0]["num"], json::array({0, 3}));
    EXPECT_EQ(body[1]["num"], json::array({0, 3}));
    EXPECT_EQ(body[2]["num"], json::array({1, 2}));  // a bullet one level in
    EXPECT_FALSE(body[3].contains("num"));
    // Word goes on counting through paragraphs that share an id. With id 3 again, this item would
    // be numbered 3 and not 1.
    EXPECT_EQ(body[4]["num"], json::array({0, 4}));  // a list of its own
    // A loose list keeps its bullets.
    EXPECT_EQ(body[5]["num"], json::array({0, 2}));
    EXPECT_EQ(body[6]["num"], json::array({0, 2}));
    // The blank line between the items adds no empty paragraph and no extra run.
    EXPECT_EQ(body[6]["runs"], json::array({plain("e")}));
}

TEST(MarkdownToDocx, Tables) {
    const json doc = read_docx("| h | *i* |\n|---|---|\n| 1 | `x` |\n| 2 | |\n| 3 | c |\n");
    ASSERT_FALSE(doc.is_null());
    const json& body = doc["body"];
    // The table is followed by a paragraph of its own, checked at the end.
    ASSERT_EQ(body.size(), 2u) << body.dump();
    const json& table = body[0];
    // Widths of type pct count fiftieths of a percent, so 5000 is the full text width.
    EXPECT_EQ(table["width"], (json{{"w", "5000"}, {"type", "pct"}}));
    // Four outer edges and the two inner ones, horizontal and vertical, all drawn alike. Border
    // size counts eighths of a point, so 4 is half a point.
    ASSERT_EQ(table["borders"].size(), 6u);
    for (const json& b : table["borders"]) {
        EXPECT_EQ(b, (json{{"val", "single"}, {"sz", "4"}, {"space", "0"}, {"color", "D7DDE3"}}));
    }
    const json& rows = table["table"];
    // The header and three data rows. The line of dashes gives no row.
    ASSERT_EQ(rows.size(), 4u);
    for (const json& row : rows) EXPECT_EQ(row.size(), 2u) << "one cell per Markdown cell";
    EXPECT_EQ(rows[0][0]["fill"], "0077A8");
    // Header cells add bold and white to whatever the Markdown asked for, here italics.
    EXPECT_EQ(rows[0][1]["p"][0]["runs"],
              json::array({{{"t", "i"}, {"sz", 22}, {"b", true}, {"i", true}, {"color", "FFFFFF"}}}));
    EXPECT_EQ(rows[0][0]["p"][0]["spacing"], (json{{"before", "60"}, {"after", "60"}}));
    // The fill alternates below the header: none on the first data row, a tint on the second, none
    // on the third.
    EXPECT_TRUE(rows[1][0]["fill"].is_null());
    EXPECT_EQ(rows[1][1]["p"][0]["runs"], json::array({{{"t", "x"}, {"sz", 22}, {"font", {{"ascii", "Courier New"}}}}}));
    EXPECT_EQ(rows[2][0]["fill"], "EFF5F9");
    // An empty cell still gets a paragraph with one empty run, because Word requires every cell to
    // hold a paragraph.
    EXPECT_EQ(rows[2][1]["p"][0]["runs"], json::array({plain("")}));
    EXPECT_TRUE(rows[3][0]["fill"].is_null());
    // A nearly flat spacer: size 2 is 1 pt, and the gap below comes from its 120 of spacing.
    // Without a paragraph between them, Word would show two neighbouring tables as one.
    EXPECT_EQ(body[1], (json{{"runs", {plain("", 2)}}, {"spacing", {{"after", "120"}}}}));
}

// What an outline, a navigation pane and a table of contents read: each
// heading's paragraph style and its outline level; and each link's target.
constexpr std::string_view kReadStructure = R"py(
import json, sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
W = lambda name: qn("w:" + name)
rels = d.part.rels
def outline(style):
    while style is not None:
        ppr = style.element.find(W("pPr"))
        lvl = ppr.find(W("outlineLvl")) if ppr is not None else None
        if lvl is not None: return int(lvl.get(W("val")))
        style = style.base_style
    return None
paras = []
for p in d.paragraphs:
    links = []
    for h in p._p.findall(W("hyperlink")):
        rel = rels[h.get(qn("r:id"))]
        runs = h.findall(W("r"))
        links.append({"text": "".join(t.text or "" for r in runs for t in r.findall(W("t"))),
                      "target": rel.target_ref, "external": rel.is_external,
                      "style": [r.find(W("rPr") + "/" + W("rStyle")).get(W("val")) for r in runs]})
    text = "".join(t.text or "" for t in p._p.iter(W("t")))
    paras.append({"style": p.style.name, "outline": outline(p.style), "text": text, "links": links})
print(json.dumps({"paragraphs": paras}))
)py";

TEST(MarkdownToDocx, HeadingsTakeHeadingStylesAndLinksStayLinks) {
    // The first link's address has an ampersand and quotes, which must be escaped in the XML and
    // come back unchanged. Further on come one link for each case: web, mail, two refused schemes,
    // and a label broken over two lines.
    const std::string md =
        "# One\n\n## Two [x](https://example.org/a?b=1&c=\"d\")\n\ntext\n\n###### Six\n\n"
        "See [the site](https://example.org/) and [mail](mailto:ada@example.org), "
        "[a script](javascript:alert(1)) and [a file](file:///etc/passwd).\n\n"
        "[two  \nlines](http://example.org/2)\n";
    // Converted here and not through read_docx, because this test reads the file with the other
    // script, which sees styles and links.
    auto docx = markdown_to_docx(md);
    ASSERT_TRUE(docx) << docx.error().message;
    const json doc = test::read_back_with_python(kReadStructure, *docx, "doc.docx");
    ASSERT_FALSE(doc.is_null());
    const json& p = doc["paragraphs"];
    // Six and not seven: a hard break splits an ordinary paragraph in two, but not a link's label.
    ASSERT_EQ(p.size(), 6u) << p.dump();
    struct Heading {
        std::size_t at;
        const char* style;
        // Word counts outline levels from 0, so this is the heading's level less one.
        int outline;
    };
    for (const Heading& h : {Heading{0, "Heading 1", 0}, Heading{1, "Heading 2", 1}, Heading{3, "Heading 6", 5}}) {
        EXPECT_EQ(p[h.at]["style"], h.style) << p[h.at].dump();
        EXPECT_EQ(p[h.at]["outline"], h.outline) << p[h.at].dump();
    }
    EXPECT_EQ(p[2]["style"], "Normal");
    // The script climbs through the base styles in search of a level, so null means that none of
    // Normal's ancestors has one either.
    EXPECT_TRUE(p[2]["outline"].is_null());
    // One entry under "style" means that the link's text is a single run.
    EXPECT_EQ(p[1]["links"], (json::array({{{"text", "x"}, {"target", "https://example.org/a?b=1&c=\"d\""},
                                            {"external", true}, {"style", {"Hyperlink"}}}})));
    // Web and mail links are links; other schemes keep their text alone.
    EXPECT_EQ(p[4]["text"], "See the site and mail, a script and a file.");
    // The refused schemes must leave no hyperlink element, though their labels are still in the
    // text checked above.
    ASSERT_EQ(p[4]["links"].size(), 2u) << p[4].dump();
    EXPECT_EQ(p[4]["links"][0]["target"], "https://example.org/");
    EXPECT_EQ(p[4]["links"][0]["text"], "the site");
    EXPECT_EQ(p[4]["links"][1]["target"], "mailto:ada@example.org");
    // A hard break inside a link keeps the link whole.
    ASSERT_EQ(p[5]["links"].size(), 1u) << p[5].dump();
    // The script joins text elements and skips breaks, so the two lines meet without a space.
    EXPECT_EQ(p[5]["links"][0]["text"], "twolines");
    EXPECT_EQ(p[5]["links"][0]["target"], "http://example.org/2");
}

TEST(MarkdownToDocx, ReportWithEveryLine) {
    // A small report that mixes the block kinds and puts characters such as $, #, @ and // in
    // running text, where they must come through unchanged.
    const json doc = read_docx("# Title\n\nPrice $5 #1 @me\n\nsee a//b and more\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n");
    ASSERT_FALSE(doc.is_null());
    // The list of paragraphs leaves tables out, so the empty text at the end is the spacer after
    // the table.
    EXPECT_EQ(doc["paragraph_texts"], json::array({"Title", "Price $5 #1 @me", "see a//b and more", ""}));
    // The body does include the table, fourth after three paragraphs. Its row 2 is the second data
    // row, which gets the tint.
    EXPECT_EQ(doc["body"][3]["table"][2][0]["fill"], "EFF5F9");
}

}  // namespace
}  // namespace orvo::render
