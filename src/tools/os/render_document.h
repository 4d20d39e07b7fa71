#pragma once
// The step of the file resource's convert action between reading the
// source and writing the result: which renderer turns this source into the
// asked-for format, and one line telling the model what to do instead when
// none does or the renderer fails.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "render/render_error.h"
#include "tools/os/os_error.h"

namespace orvo::tools::os {

using render::PdfResult;
using render::render_error_text;
using render::RenderedDocument;
using render::RenderError;
using render::RenderResult;

// The document renderers; each takes the source text (and the page title,
// and whether the component is TypeScript, for HTML) and gives the bytes.
struct DocumentRenderers {
    std::function<PdfResult(std::string_view markdown)> markdown_to_pdf;
    std::function<PdfResult(std::string_view typst)> typst_to_pdf;
    std::function<RenderResult(std::string_view markdown)> markdown_to_docx;
    std::function<RenderResult(std::string_view csv)> csv_to_xlsx;
    std::function<RenderResult(std::string_view component, std::string_view title, bool typescript)> jsx_to_html;
};

// The renderers this build has; the others stay empty and read as "not
// available" failures.
DocumentRenderers available_document_renderers();

// `target` as asked (case-sensitive), `extension` lower-cased without the
// dot ("" for none). The produced bytes with the renderer's warnings, or
// the error line: InvalidInput for a source this target does not convert
// from, Failed when the renderer fails.
std::expected<RenderedDocument, OsError> render_document(const DocumentRenderers& renderers, std::string_view target,
                                                         std::string_view extension, std::string_view source,
                                                         std::string_view title);

}  // namespace orvo::tools::os
