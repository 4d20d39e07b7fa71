// The choice of document renderer by target format and source extension,
// the refusals that tell the model what to write instead, and the renderer
// failures turned into one line; the renderers are small local fakes that
// record what they were asked.
#include "tools/os/render_document.h"

#include <string>

#include <gtest/gtest.h>

namespace orvo::tools::os {
namespace {

struct Recorder {
    std::string called;
    DocumentRenderers renderers() {
        DocumentRenderers r;
        r.markdown_to_pdf = [this](std::string_view s) -> PdfResult {
            called = "md->pdf";
            return RenderedDocument{"PDF:" + std::string(s), {"Warning: w"}};
        };
        r.typst_to_pdf = [this](std::string_view s) -> PdfResult {
            called = "typ->pdf";
            if (s == "#bad(") return std::unexpected(RenderError{RenderError::Kind::Compile, "unclosed delimiter"});
            return RenderedDocument{"PDF:" + std::string(s), {}};
        };
        r.markdown_to_docx = [this](std::string_view) -> RenderResult {
            called = "md->docx";
            return "DOCX";
        };
        r.csv_to_xlsx = [this](std::string_view) -> RenderResult {
            called = "csv->xlsx";
            return "XLSX";
        };
        r.jsx_to_html = [this](std::string_view s, std::string_view title, bool ts) -> RenderResult {
            called = ts ? "tsx->html" : "jsx->html";
            if (s.find("export default") == std::string_view::npos) {
                return std::unexpected(RenderError{RenderError::Kind::Other, "JSX parse error: no `export default`"});
            }
            return "<title>" + std::string(title) + "</title>";
        };
        return r;
    }
};

TEST(RenderDocument, ChoosesTheRendererByTargetAndExtension) {
    struct Case {
        std::string target, ext, called;
    };
    const Case cases[] = {
        {"pdf", "md", "md->pdf"},     {"pdf", "markdown", "md->pdf"}, {"pdf", "txt", "md->pdf"},
        {"pdf", "typ", "typ->pdf"},   {"docx", "md", "md->docx"},     {"docx", "txt", "md->docx"},
        {"xlsx", "csv", "csv->xlsx"}, {"html", "jsx", "jsx->html"},   {"html", "tsx", "tsx->html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " from " + c.ext);
        Recorder rec;
        auto out = render_document(rec.renderers(), c.target, c.ext, "export default x", "page");
        EXPECT_TRUE(out) << out.error().message();
        EXPECT_EQ(rec.called, c.called);
    }
    Recorder rec;
    EXPECT_EQ(render_document(rec.renderers(), "html", "jsx", "export default App", "component")->bytes,
              "<title>component</title>");
    // A renderer's warnings come with its bytes.
    auto pdf = render_document(rec.renderers(), "pdf", "md", "x", "t");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->bytes, "PDF:x");
    EXPECT_EQ(pdf->warnings, std::vector<std::string>{"Warning: w"});
}

TEST(RenderDocument, RefusalsAndFailures) {
    struct Case {
        std::string target, ext, source, error;
    };
    const Case cases[] = {
        {"PDF", "md", "",
         "unsupported target format 'PDF' (supported: pdf from .md/.typ, docx from .md, xlsx from .csv, html from "
         ".jsx/.tsx)."},
        {"pdf", "", "", "pdf converts from .md or .typ (got .). Write the document as Markdown first."},
        {"docx", "rtf", "", "docx converts from .md (got .rtf). Write the document as Markdown first."},
        {"xlsx", "tsv", "", "xlsx converts from .csv (got .tsv). Write the data as CSV first."},
        {"html", "ts", "",
         "html converts from .jsx or .tsx (got .ts). Write the interactive component as a single-file .jsx first."},
        {"pdf", "typ", "#bad(", "typst compile failed: unclosed delimiter"},
        {"html", "jsx", "const App = 1", "JSX parse error: no `export default`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " from " + c.ext);
        Recorder rec;
        auto out = render_document(rec.renderers(), c.target, c.ext, c.source, "t");
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), c.error);
        if (c.error.find("converts from") != std::string::npos || c.error.starts_with("unsupported")) {
            EXPECT_TRUE(rec.called.empty());  // no renderer runs for a refusal
        }
    }
    EXPECT_EQ(render_error_text({RenderError::Kind::PdfExport, "disk full"}), "pdf export failed: disk full");
    EXPECT_EQ(render_document(DocumentRenderers{}, "pdf", "md", "x", "t").error().message(),
              "PDF rendering is not available in this build");
}

// The build's own renderers: a workbook starts as a zip package, and a
// renderer's failure reads as its text alone.
TEST(RenderDocument, AvailableRenderers) {
    const DocumentRenderers r = available_document_renderers();
    auto xlsx = render_document(r, "xlsx", "csv", "name,qty\nbolt,12\n", "data");
    ASSERT_TRUE(xlsx) << xlsx.error().message();
    EXPECT_TRUE(xlsx->bytes.starts_with("PK"));
    auto docx = render_document(r, "docx", "md", "# Title\n", "report");
    ASSERT_TRUE(docx) << docx.error().message();
    EXPECT_TRUE(docx->bytes.starts_with("PK"));
    EXPECT_EQ(render_document(r, "xlsx", "csv", "h\n" + std::string(32768, 'x'), "data").error().message(),
              "xlsx write: String exceeds Excel's limit of 32,767 characters.");
}

}  // namespace
}  // namespace orvo::tools::os
