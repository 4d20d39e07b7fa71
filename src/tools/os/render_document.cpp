#include "tools/os/render_document.h"

#include <fmt/format.h>

#include "render/component_page.h"
#include "render/csv_to_xlsx.h"
#include "render/markdown_to_docx.h"
#include "render/markdown_to_typst.h"
#include "render/node_renderer.h"

namespace orvo::tools::os {

namespace {

std::expected<RenderedDocument, OsError> run(const RenderResult& r) {
    if (r) return RenderedDocument{*r, {}};
    return std::unexpected(OsError::failed(render_error_text(r.error())));
}

std::expected<RenderedDocument, OsError> run(const PdfResult& r) {
    if (r) return *r;
    return std::unexpected(OsError::failed(render_error_text(r.error())));
}

bool markdown_like(std::string_view ext) { return ext == "md" || ext == "markdown" || ext == "txt"; }

// A renderer this build does not have reads as a renderer failure.
std::unexpected<RenderError> missing_renderer(std::string_view what) {
    return std::unexpected(
        RenderError{RenderError::Kind::Other, fmt::format("{} is not available in this build", what)});
}

}  // namespace

DocumentRenderers available_document_renderers() {
    DocumentRenderers r;
    r.csv_to_xlsx = render::csv_to_xlsx;
    r.markdown_to_docx = render::markdown_to_docx;
    r.typst_to_pdf = [](std::string_view typst) { return render::shared_node_renderer().typst_pdf(typst); };
    r.markdown_to_pdf = [](std::string_view markdown) {
        return render::shared_node_renderer().typst_pdf(render::markdown_typst_text(markdown));
    };
    r.jsx_to_html = [](std::string_view component, std::string_view title, bool typescript) {
        return render::jsx_to_html(render::shared_node_renderer(), component, title, typescript,
                                   render::default_page_addresses());
    };
    return r;
}

std::expected<RenderedDocument, OsError> render_document(const DocumentRenderers& r, std::string_view target,
                                                         std::string_view ext, std::string_view source,
                                                         std::string_view title) {
    if (target == "pdf") {
        if (markdown_like(ext))
            return run(r.markdown_to_pdf ? r.markdown_to_pdf(source) : PdfResult(missing_renderer("PDF rendering")));
        if (ext == "typ")
            return run(r.typst_to_pdf ? r.typst_to_pdf(source) : PdfResult(missing_renderer("PDF rendering")));
        return std::unexpected(OsError::invalid_input(
            fmt::format("pdf converts from .md or .typ (got .{}). Write the document as Markdown first.", ext)));
    }
    if (target == "docx") {
        if (markdown_like(ext))
            return run(r.markdown_to_docx ? r.markdown_to_docx(source)
                                          : RenderResult(missing_renderer("Word rendering")));
        return std::unexpected(OsError::invalid_input(
            fmt::format("docx converts from .md (got .{}). Write the document as Markdown first.", ext)));
    }
    if (target == "xlsx") {
        if (ext == "csv")
            return run(r.csv_to_xlsx ? r.csv_to_xlsx(source) : RenderResult(missing_renderer("Excel rendering")));
        return std::unexpected(OsError::invalid_input(
            fmt::format("xlsx converts from .csv (got .{}). Write the data as CSV first.", ext)));
    }
    if (target == "html") {
        if (ext == "jsx" || ext == "tsx") {
            return run(r.jsx_to_html ? r.jsx_to_html(source, title, ext == "tsx")
                                     : RenderResult(missing_renderer("HTML rendering")));
        }
        return std::unexpected(OsError::invalid_input(fmt::format(
            "html converts from .jsx or .tsx (got .{}). Write the interactive component as a single-file .jsx first.",
            ext)));
    }
    return std::unexpected(OsError::invalid_input(fmt::format(
        "unsupported target format '{}' (supported: pdf from .md/.typ, docx from .md, xlsx from .csv, html from "
        ".jsx/.tsx).",
        target)));
}

}  // namespace orvo::tools::os
