#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "tools/os/file_resource.h"

namespace orvo::tools::os {

namespace {

constexpr std::size_t kMaxPdfText = 100000;
// What pdftotext may print before it is cut off: far more than is shown.
constexpr std::size_t kPdfOutputCap = 8u << 20;

}  // namespace

// The parser runs in its own process (pdftotext, from poppler-utils): a
// crash or a hang on a hostile file ends that child, never the server.
ToolResult extract_pdf_text(const std::string& path, int fd) {
    core::ProcessOptions opts;
    opts.program = "pdftotext";
    // The file this process has open, through its descriptor: the child
    // reads what was judged, whatever the path names by now.
    const std::string source = fd >= 0 ? fmt::format("/proc/{}/fd/{}", ::getpid(), fd) : path;
    opts.args = {"-enc", "UTF-8", "--", source, "-"};
    opts.timeout = std::chrono::seconds(30);
    opts.max_output_bytes = kPdfOutputCap;
    auto run = core::run_process(opts);
    if (!run) {
        return tool_result_error(fmt::format(
            "Could not extract text from PDF {}: the PDF text extractor (pdftotext) could not be started: {}. It may "
            "be encrypted or malformed.",
            path, run.error().message()));
    }
    if (run->timed_out || run->term_signal != 0) {
        return tool_result_error(fmt::format(
            "Could not extract text from PDF {}: the parser failed on this file. It may be corrupt or use an "
            "unsupported encoding.",
            path));
    }
    if (!run->exited_ok()) {
        // The last thing it said is the reason it gave up.
        const std::string said = core::to_utf8_lossy(run->stderr_text);
        std::string_view rest = core::trim_unicode(said);
        if (auto nl = rest.rfind('\n'); nl != std::string_view::npos) rest.remove_prefix(nl + 1);
        std::string message(core::trim_unicode(rest));
        if (message.empty()) message = fmt::format("pdftotext exited with status {}", run->exit_code.value_or(-1));
        return tool_result_error(
            fmt::format("Could not extract text from PDF {}: {}. It may be encrypted or malformed.", path, message));
    }
    std::string text = core::to_utf8_lossy(run->stdout_text);
    if (core::trim_unicode(text).empty()) {
        return tool_result_ok(fmt::format(
            "[PDF: {} — parsed successfully but contains no text layer. It is almost certainly a scan or an "
            "image-only export. The text cannot be read from the file itself; say so rather than guessing at its "
            "contents.]",
            path));
    }
    if (text.size() <= kMaxPdfText) return tool_result_ok(std::move(text));
    // Keep every character that starts before the cut.
    std::size_t keep = kMaxPdfText;
    while (keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) ++keep;
    const std::size_t total = text.size();
    text.resize(keep);
    text += fmt::format("\n\n[Truncated: showing the first {} of {} characters of {}.]", keep, total, path);
    return tool_result_ok(std::move(text));
}

}  // namespace orvo::tools::os
