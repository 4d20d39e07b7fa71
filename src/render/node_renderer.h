#pragma once
// The document renderer process: Node.js running renderer.mjs (the Typst
// compiler, the TypeScript compiler) inside bubblewrap with no network, the
// system read-only, an empty private workspace for each request, and of the
// system's fonts only those a document needs (the catalogue's folders are
// visible read-only; the compiler loads just the files chosen for it). Processes are long-lived, answer one JSON line
// per request, one request at a time; at most `max_processes` run, and one that dies or times out is replaced by a
// fresh one on the next request.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "render/font_coverage.h"
#include "render/render_error.h"

namespace orvo::render {

class SpawnThread;

// A component module as the renderer printed it: its code, and the byte
// range of each import declaration's source string (quotes included) with
// the specifier it holds, in document order.
struct ComponentImport {
    std::string specifier;
    std::size_t begin = 0;
    std::size_t end = 0;
};
struct TranspiledComponent {
    std::string code;
    std::vector<ComponentImport> imports;
};

struct NodeRendererOptions {
    // Holds renderer.mjs and its node_modules.
    std::filesystem::path renderer_dir;
    std::filesystem::path node = "node";  // a bare name is looked up on PATH
    std::filesystem::path bwrap = "bwrap";
    std::chrono::milliseconds timeout{120'000};
    std::size_t max_processes = 2;
    // The fonts documents may use beyond the compiler's own; none when null.
    std::shared_ptr<const FontCatalog> fonts;
};

// Where the build puts the renderer: "render-node" beside the program.
std::filesystem::path default_renderer_dir();

class NodeRenderer {
public:
    explicit NodeRenderer(NodeRendererOptions options);
    ~NodeRenderer();
    NodeRenderer(const NodeRenderer&) = delete;
    NodeRenderer& operator=(const NodeRenderer&) = delete;

    // Typst markup to PDF bytes, with the catalogue's fonts that its text
    // needs and a warning for each script none covers; compile errors
    // joined by "; " (Compile), "typst compile failed: timed out" after the
    // time-out.
    PdfResult typst_pdf(std::string_view source);

    // A JSX (or, `tsx`, TSX) component to a JavaScript module with React's
    // automatic runtime; "JSX parse error: …", the default-export text, or
    // "component conversion timed out".
    std::expected<TranspiledComponent, RenderError> transpile_component(std::string_view source, bool tsx);

    // How many renderer processes were started so far.
    std::size_t processes_started() const;

private:
    struct Process;
    // The answer line's JSON text, or the error for this request.
    std::expected<std::string, RenderError> exchange(const std::string& request, const RenderError& on_timeout);
    // The answer as JSON text once it said "ok"; its messages as the error otherwise.
    std::expected<std::string, RenderError> ask(const std::string& request, const RenderError& on_timeout);
    std::expected<std::unique_ptr<Process>, RenderError> start_process();

    NodeRendererOptions options_;
    std::unique_ptr<SpawnThread> spawner_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Process>> idle_;
    std::size_t running_ = 0;
    std::size_t started_ = 0;
};

// The program's renderer, with the default options (started on first use).
NodeRenderer& shared_node_renderer();

}  // namespace orvo::render
