/*
 * Turns an error into display text: compile and export messages get a prefix, and any other
 * message passes through unchanged.
 */
#include "render/render_error.h"

namespace orvo::render {

std::string render_error_text(const RenderError& error) {
    switch (error.kind) {
        case RenderError::Kind::Compile:
            return "typst compile failed: " + error.message;
        case RenderError::Kind::PdfExport:
            return "pdf export failed: " + error.message;
        case RenderError::Kind::Other:
            break;
    }
    return error.message;
}

}  // namespace orvo::render
