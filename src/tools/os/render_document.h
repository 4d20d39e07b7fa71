#pragma once
// The step of the file resource's convert action between reading the
// source and writing the result: which renderer turns this source into the
// asked-for format, and one line telling the model what to do instead when
// none does or the renderer fails.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvo::tools::os {

struct RenderError {
    enum class Kind { Compile, PdfExport, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// "typst compile failed: {}", "pdf export failed: {}", or the message alone.
std::string render_error_text(const RenderError& error);

using RenderResult = std::expected<std::string, RenderError>;

// The document renderers; each takes the source text (and the page title,
// and whether the component is TypeScript, for HTML) and gives the bytes.
struct DocumentRenderers {
    std::function<RenderResult(std::string_view markdown)> markdown_to_pdf;
    std::function<RenderResult(std::string_view typst)> typst_to_pdf;
    std::function<RenderResult(std::string_view markdown)> markdown_to_docx;
    std::function<RenderResult(std::string_view csv)> csv_to_xlsx;
    std::function<RenderResult(std::string_view component, std::string_view title, bool typescript)> jsx_to_html;
};

// `target` as asked (case-sensitive), `extension` lower-cased without the
// dot ("" for none). The produced bytes, or the error line.
std::expected<std::string, std::string> render_document(const DocumentRenderers& renderers, std::string_view target,
                                                        std::string_view extension, std::string_view source,
                                                        std::string_view title);

}  // namespace orvo::tools::os
