#pragma once
// The one error of every document renderer: the typesetter's compile
// errors, the PDF exporter's errors, or a ready-made message.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace orvo::render {

struct RenderError {
    enum class Kind { Compile, PdfExport, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// "typst compile failed: {}", "pdf export failed: {}", or the message alone.
std::string render_error_text(const RenderError& error);

// The finished file's bytes, or the one error.
using RenderResult = std::expected<std::string, RenderError>;

// A finished file and what the answer should tell about it (each line whole).
struct RenderedDocument {
    std::string bytes;
    std::vector<std::string> warnings;
};
using PdfResult = std::expected<RenderedDocument, RenderError>;

inline std::unexpected<RenderError> render_failure(std::string message) {
    return std::unexpected(RenderError{RenderError::Kind::Other, std::move(message)});
}

}  // namespace orvo::render
