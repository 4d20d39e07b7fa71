/*
 * Wraps a ready-made WordprocessingML body in the other parts a Word document needs and zips them.
 * pack_docx builds the main document around the body and collects the parts, each made by a
 * function that depends on nothing but its arguments and constants. The parts refer to one another
 * by name and id, so those must agree: part names with the content types and relationships, style
 * ids and numbering ids with what the body uses, and link ids with the order of the links. Nothing
 * here checks the body against them.
 */
#include "render/docx_package.h"

#include <vector>

#include <fmt/format.h>

#include "render/xml_text.h"
#include "render/zip_pack.h"

namespace orvo::render {

namespace {

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// A prefix, completed by the kind of relationship: "styles", "hyperlink" and so on.
constexpr std::string_view kOfficeRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The two defaults go by file extension and cover the .rels parts; the other parts need an
// override, or they would count as plain application/xml. A part added in pack_docx needs its
// entry here as well.
std::string content_types() {
    return std::string(kXmlHead) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/word/document.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
           "<Override PartName=\"/word/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
           "<Override PartName=\"/word/settings.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
           "<Override PartName=\"/word/fontTable.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>"
           "<Override PartName=\"/word/numbering.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
           "</Types>";
}

// The package's entry point: a reader finds the main document through the officeDocument
// relationship. Targets are relative to the package root, unlike those in document_rels, which are
// relative to word/.
std::string package_rels() {
    return fmt::format(
        "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"{}officeDocument\" Target=\"word/document.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
        "Target=\"docProps/core.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"{}extended-properties\" Target=\"docProps/app.xml\"/>"
        "</Relationships>",
        kXmlHead, kOfficeRel, kOfficeRel);
}

std::string document_rels(const std::vector<std::string>& links) {
    std::string out = fmt::format(
        "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"{}styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"{}settings\" Target=\"settings.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"{}fontTable\" Target=\"fontTable.xml\"/>"
        "<Relationship Id=\"rId4\" Type=\"{}numbering\" Target=\"numbering.xml\"/>",
        kXmlHead, kOfficeRel, kOfficeRel, kOfficeRel, kOfficeRel);
    // Ids come from the position in `links`, so the body must number its links in the same order.
    // The "rIdLink" prefix keeps them apart from rId1 to rId4 above. External marks the target as
    // an address; without it a reader would look for a part of that name in the package.
    for (std::size_t i = 0; i < links.size(); ++i) {
        out += fmt::format("<Relationship Id=\"{}\" Type=\"{}hyperlink\" Target=\"", docx_link_id(i), kOfficeRel);
        append_xml_text(out, links[i]);
        out += "\" TargetMode=\"External\"/>";
    }
    return out + "</Relationships>";
}

// The paragraph style every body paragraph takes by default, one style per
// heading level (with its outline level, which the navigation pane and a
// table of contents read), and the character style of links.
std::string styles() {
    // The defaults must come before the styles in this part. Font sizes are in half points, so 22
    // is 11 pt.
    std::string out = fmt::format(
        "{}<w:styles xmlns:w=\"{}\"><w:docDefaults><w:rPrDefault><w:rPr>"
        "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"Calibri\" w:cs=\"Calibri\"/>"
        "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"en-US\"/></w:rPr></w:rPrDefault>"
        "<w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
        "<w:qFormat/></w:style>",
        kXmlHead, kMainNs);
    // Style names count from 1 and outline levels from 0: the first pass gives Heading1 with
    // outline level 0 and size 48, which is 24 pt. The spacing is in twentieths of a point, 14 pt
    // before and 6 pt after, and keepNext holds a heading on the page of the paragraph that
    // follows it.
    for (std::size_t i = 0; i < kDocxHeadingSizes.size(); ++i) {
        out += fmt::format(
            "<w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\"><w:name w:val=\"heading {0}\"/>"
            "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
            "<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before=\"280\" w:after=\"120\"/>"
            "<w:outlineLvl w:val=\"{1}\"/></w:pPr>"
            "<w:rPr><w:b/><w:bCs/><w:color w:val=\"{2}\"/><w:sz w:val=\"{3}\"/><w:szCs w:val=\"{3}\"/></w:rPr>"
            "</w:style>",
            i + 1, i, kDocxHeadingColour, kDocxHeadingSizes[i]);
    }
    // The body has to name this style on a link's runs; the w:hyperlink element alone does not
    // change how they look.
    out += "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
           "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/>"
           "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>";
    return out + "</w:styles>";
}

// Without the compatibilityMode setting Word opens the document in compatibility mode. The tab
// stop of 720 twentieths of a point is half an inch.
std::string settings() {
    return fmt::format("{}<w:settings xmlns:w=\"{}\"><w:defaultTabStop w:val=\"720\"/>"
                       "<w:compat><w:compatSetting w:name=\"compatibilityMode\" "
                       "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat></w:settings>",
                       kXmlHead, kMainNs);
}

std::string font_table() {
    return fmt::format("{}<w:fonts xmlns:w=\"{}\"><w:font w:name=\"Calibri\"/><w:font w:name=\"Courier New\"/>"
                       "</w:fonts>",
                       kXmlHead, kMainNs);
}

// Nine levels: "1." at levels 0, 3 and 6, "(1)" at 1, 4 and 7, a circled
// number at 2, 5 and 8; bullets cycle through three marks.
std::string abstract_numbering(int id, bool bullets) {
    std::string out = fmt::format("<w:abstractNum w:abstractNumId=\"{}\"><w:multiLevelType w:val=\"multilevel\"/>", id);
    for (int level = 0; level < 9; ++level) {
        std::string format;
        std::string text;
        // In a level's text, %n stands for the current number of level n, counted from 1. Level 4
        // has n = 5 and 4 % 3 = 1, so its text is "(%5)", and its third item shows as "(3)".
        // Bullet levels hold the mark itself and no counter.
        if (bullets) {
            format = "bullet";
            text = level % 3 == 0 ? "\u2022" : level % 3 == 1 ? "\u25E6" : "\u25AA";
        } else {
            const int n = level + 1;
            format = level % 3 == 2 ? "decimalEnclosedCircle" : "decimal";
            text = level % 3 == 0 ? fmt::format("%{}.", n) : level % 3 == 1 ? fmt::format("(%{})", n) : fmt::format("%{}", n);
        }
        // The left indent grows by 420 per level, 420 at level 0 and 1260 at level 2, and the
        // equal hanging indent puts the mark one step to the left of the text.
        out += fmt::format(
            "<w:lvl w:ilvl=\"{}\"><w:start w:val=\"1\"/><w:numFmt w:val=\"{}\"/><w:lvlText w:val=\"{}\"/>"
            "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"{}\" w:hanging=\"420\"/></w:pPr></w:lvl>",
            level, format, text, 420 * (level + 1));
    }
    return out + "</w:abstractNum>";
}

std::string numbering(int ordered_lists) {
    std::string out = fmt::format("{}<w:numbering xmlns:w=\"{}\">", kXmlHead, kMainNs);
    // Both definitions have to precede the w:num elements, an order the schema fixes. Their ids, 1
    // and 2, are a separate series from the numbering ids the body uses, though the first two
    // happen to be equal.
    out += abstract_numbering(1, false);
    out += abstract_numbering(2, true);
    out += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"1\"/></w:num>", kDecimalNumbering);
    out += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"2\"/></w:num>", kBulletNumbering);
    // Instances that share a definition also share its running count, so a second list would go on
    // from the first. The start override on all nine levels makes each instance begin at 1 again,
    // nested levels included. With two lists the ids are 3 and 4; with none, just the two shared
    // instances remain.
    for (int i = 0; i < ordered_lists; ++i) {
        out += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"1\"/>", kFirstOrderedListNumbering + i);
        for (int level = 0; level < 9; ++level) {
            out += fmt::format("<w:lvlOverride w:ilvl=\"{}\"><w:startOverride w:val=\"1\"/></w:lvlOverride>", level);
        }
        out += "</w:num>";
    }
    return out + "</w:numbering>";
}

// An empty element: the package states no author, title or dates.
std::string core_properties() {
    return std::string(kXmlHead) +
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>";
}

std::string app_properties() {
    return std::string(kXmlHead) +
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
           "<Application>Orvo</Application></Properties>";
}

}  // namespace

// Index 0 gives "rIdLink1". Whoever writes the body must take its link ids from here, because
// document_rels does the same.
std::string docx_link_id(std::size_t index) { return fmt::format("rIdLink{}", index + 1); }

std::expected<std::string, std::string> pack_docx(std::string_view body, int ordered_lists,
                                                  const std::vector<std::string>& links) {
    // The body may use the prefixes w and r, the ones declared on this element. It is inserted as
    // it stands, so it must be well-formed XML with its text already escaped.
    std::string document = fmt::format("{}<w:document xmlns:w=\"{}\" xmlns:r=\"{}\"><w:body>", kXmlHead, kMainNs, kRelNs);
    document += body;
    // The section properties must be the last child of w:body, which is why they follow the
    // caller's XML. Lengths are in twentieths of a point: the side margins of 1701 are about 30 mm
    // and the top one of 1985 about 35 mm.
    document +=
        "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
        "<w:pgMar w:top=\"1985\" w:right=\"1701\" w:bottom=\"1701\" w:left=\"1701\" w:header=\"851\" "
        "w:footer=\"992\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
    // The names are paths inside the archive and must match the content types and relationship
    // targets exactly.
    const std::vector<ZipEntry> parts = {
        {"[Content_Types].xml", content_types()},
        {"_rels/.rels", package_rels()},
        {"word/document.xml", std::move(document)},
        {"word/_rels/document.xml.rels", document_rels(links)},
        {"word/styles.xml", styles()},
        {"word/settings.xml", settings()},
        {"word/fontTable.xml", font_table()},
        {"word/numbering.xml", numbering(ordered_lists)},
        {"docProps/core.xml", core_properties()},
        {"docProps/app.xml", app_properties()},
    };
    return zip_in_memory(parts);
}

}  // namespace orvo::render
