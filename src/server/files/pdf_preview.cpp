/*
 * Finds or makes the PDF preview of a document. The preview's path is computed from the source,
 * and a file there that is fresh enough is returned at once; otherwise the plugin's program is
 * located and run. Concurrent calls for one preview meet in a process-wide map: the first runs the
 * converter, the others wait and copy its outcome. The map's lock and a flight's lock are taken
 * one after the other, never together, and neither is held during the conversion.
 */
#include "server/files/pdf_preview.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/hash.h"
#include "core/process.h"
#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"
#include "qapp/child_guard.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::server {

namespace fs = std::filesystem;

namespace {

using Outcome = std::expected<fs::path, std::string>;

// The final plain name of `source`, ignoring a trailing separator or ".".
std::optional<std::string> source_name(const fs::path& source) {
    fs::path p = source;
    while (!p.empty() && (p.filename().empty() || p.filename() == ".")) {
        // The root is its own parent, so without this check the loop would never end. For "a/b/."
        // the loop steps up once and the name is "b".
        if (p == p.parent_path()) return std::nullopt;  // the root
        p = p.parent_path();
    }
    const std::string name = p.filename().string();
    if (name.empty() || name == ".." || name == "/" || !core::is_valid_utf8(name)) return std::nullopt;
    return name;
}

std::optional<struct timespec> modified_at(const fs::path& path, std::string* error = nullptr) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = std::error_code(errno, std::generic_category()).message();
        return std::nullopt;
    }
    return st.st_mtim;
}

// Seconds decide first, nanoseconds only when they are equal. Equal times count as not earlier, so
// a preview stamped at the same instant as its source is fresh.
bool not_earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// One conversion per preview path; the callers that come while it runs
// wait for its outcome.
struct Flight {
    // Guards `outcome`, which is set once, before `done` is signalled. Waiters hold the flight by
    // shared pointer, so it survives its removal from the map.
    std::mutex mu;
    std::condition_variable done;
    std::optional<Outcome> outcome;
};

// Guards the map below; hold it for any lookup, insertion or removal.
std::mutex flights_mu;
std::map<fs::path, std::shared_ptr<Flight>>& flights() {
    static std::map<fs::path, std::shared_ptr<Flight>> m;
    return m;
}

Outcome run_converter(const fs::path& exe, const fs::path& source, const fs::path& preview,
                      std::chrono::milliseconds limit) {
    // The temporary file lies in the preview's own folder, so the rename stays within one
    // directory and readers see either the old preview or the complete new one. The random part
    // keeps separate runs from writing to the same file.
    const fs::path temporary =
        preview.parent_path() / ("." + preview.stem().string() + "." + core::random_hex(8) + ".tmp.pdf");
    core::ProcessOptions opts;
    opts.program = exe;
    opts.args = {"pdf", "convert", source.string(), "-o", temporary.string(), "--bin", exe.string()};
    opts.env = core::allowlisted_environment();
    opts.capture_stdout = false;
    opts.timeout = limit;
    opts.on_spawned = [](pid_t pid) { qapp::register_plugin_child(pid); };
    opts.on_exited = [](pid_t pid) { qapp::unregister_plugin_child(pid); };
    auto ran = core::run_process(opts);
    std::error_code ignored;
    if (!ran) {
        fs::remove(temporary, ignored);
        return std::unexpected("run " + std::string(kOfficePluginName) + ": " + ran.error().message());
    }
    // Checked before the exit status, so that a run stopped by the limit is reported as timed out
    // and not with whatever it wrote to standard error.
    if (ran->timed_out) {
        fs::remove(temporary, ignored);
        return std::unexpected(std::string("conversion failed: timed out"));
    }
    if (!ran->exited_ok()) {
        fs::remove(temporary, ignored);
        return std::unexpected("conversion failed: " +
                               std::string(core::trim_unicode(core::to_utf8_lossy(ran->stderr_text))));
    }
    std::error_code ec;
    // A successful exit doesn't prove that a file was written; a missing one shows up here, as a
    // failed rename.
    fs::rename(temporary, preview, ec);
    if (ec) {
        fs::remove(temporary, ignored);
        return std::unexpected("conversion failed: the converter wrote no PDF (" + ec.message() + ")");
    }
    return preview;
}

}  // namespace

Outcome convert_to_pdf_preview(const qapp::PluginStore* plugins, const fs::path& source, const fs::path& folder,
                               std::chrono::milliseconds limit) {
    auto name = source_name(source);
    if (!name) return std::unexpected(std::string("invalid source file name"));
    std::string why;
    auto source_time = modified_at(source, &why);
    if (!source_time) return std::unexpected("stat source: " + why);
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(source, ec);
    if (ec) canonical = fs::absolute(source, ec);
    const fs::path previews = folder / ".previews";
    // The hash is taken of the canonical path, so "x/../deck.pptx" and "deck.pptx" share one
    // preview when both lead to the same file. The name keeps its extension, giving
    // "{hash}-deck.pptx.pdf".
    const fs::path preview = previews / (core::sha256_hex(canonical.string()).substr(0, 16) + "-" + *name + ".pdf");
    // This comes before the plugin lookup, so a fresh preview is still returned when the plugin is
    // not installed.
    if (auto t = modified_at(preview); t && not_earlier(*t, *source_time)) return preview;

    std::optional<fs::path> exe;
    if (plugins) {
        // The user's folder is searched first, so a plugin found there takes precedence over one
        // in the installed folder.
        exe = qapp::find_plugin_version_in_dir(plugins->user_dir, kOfficePluginName, "*");
        if (!exe) exe = qapp::find_plugin_version_in_dir(plugins->installed_dir, kOfficePluginName, "*");
    }
    if (!exe) return std::unexpected(std::string("the orvo-office plugin is not installed"));
    fs::create_directories(previews, ec);
    if (ec) return std::unexpected("create previews dir: " + ec.message());

    std::shared_ptr<Flight> flight;
    bool runs_it = false;
    {
        std::lock_guard lock(flights_mu);
        // Looking up the key creates an empty slot, and the caller that finds it empty fills it
        // and becomes the runner. Both happen under one lock, so two callers can't both take that
        // role.
        auto& slot = flights()[preview];
        if (!slot) {
            slot = std::make_shared<Flight>();
            runs_it = true;
        }
        flight = slot;
    }
    if (!runs_it) {
        std::unique_lock lock(flight->mu);
        // The condition covers spurious wake-ups and an outcome that was set before the wait
        // began. The time limit in force is the one the running call was given, not the waiter's.
        flight->done.wait(lock, [&] { return flight->outcome.has_value(); });
        return *flight->outcome;
    }
    // Looked at again inside the flight: a conversion that ended just before
    // this one began has made the preview fresh.
    Outcome outcome = [&]() -> Outcome {
        if (auto t = modified_at(preview); t && not_earlier(*t, *source_time)) return preview;
        return run_converter(*exe, source, preview, limit);
    }();
    {
        // Removing the entry lets a later call start afresh, so a failure is shared with those
        // already waiting but not remembered.
        std::lock_guard lock(flights_mu);
        flights().erase(preview);
    }
    {
        std::lock_guard lock(flight->mu);
        flight->outcome = outcome;
    }
    flight->done.notify_all();
    return outcome;
}

}  // namespace orvo::server
