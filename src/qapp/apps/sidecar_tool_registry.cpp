/*
 * Finds sidecar tools on disk, checks them, launches them and keeps the running ones in a table by
 * tool key. Discovery passes each tool through verify_and_launch_tool, and a failed integrity,
 * revocation or signature check leads to quarantine_tool. The table is guarded by table_mu_, but
 * processes are launched and stopped outside that lock: an entry is first moved out of the table
 * and then stopped by whoever took it. Once stop_all has set closed_, no new entry gets in, so a
 * registry cannot be used again after it.
 */
#include "qapp/apps/sidecar_tool_registry.h"

#include <algorithm>
#include <mutex>

#include "core/fs.h"
#include "core/hash.h"
#include "core/log.h"
#include "qapp/apps/package_signatures.h"
#include "qapp/apps/tool_binary.h"
#include "qapp/package/package_files.h"

namespace orvo::qapp {

namespace fs = std::filesystem;

namespace {

const core::Logger log("orvo_qapp::tools");

// symlink_status() does not follow links, so a marker that is a dangling link still counts as
// present.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Compares the paths as text after normalising them. With root /d/tools, /d/tools/a gives "a" and
// passes, /d/tools/../x gives "../x" and fails, and the root itself gives "." and fails, so the
// deletions that rely on this never take the whole tools folder.
bool is_beneath(const fs::path& p, const fs::path& root) {
    auto rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Directory iteration has no defined order, so sorting keeps the launch order the same from run to
// run. An error ends the loop, and what was read until then is returned.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Held through a unique_ptr, so that an entry can leave the table under the lock and have its
// process stopped after the lock is released.
struct SidecarToolRegistry::Entry {
    RunningTool info;
    std::optional<ToolProcess> process;
};

// The manifest is taken from the package and not from the folder, so the expected hash does not
// come from the unpacked copy. The hash test is skipped when the signature block is missing or its
// hash is empty; the byte comparison at the end applies either way.
QappStatus check_tool_integrity(const fs::path& package, const fs::path& folder) {
    auto text = read_qapp_entry(package, "manifest.json");
    if (!text) return std::unexpected(text.error());
    auto manifest = read_manifest(*text);
    if (!manifest) return std::unexpected(QappError::signing("invalid manifest: " + manifest.error().text()));
    auto exe = find_tool_executable(folder);
    if (!exe) return std::unexpected(QappError::signing("no binary found for verification"));
    auto content = core::read_file(*exe);
    if (!content) return std::unexpected(QappError::io_error(content.error()));
    if (manifest->signature && !manifest->signature->binary_hash.empty()) {
        std::string digest = core::sha256_hex(*content);
        if (digest != manifest->signature->binary_hash)
            return std::unexpected(QappError::signing("binary hash mismatch: expected " +
                                                      manifest->signature->binary_hash + ", got " + digest));
    }
    // The executable that runs must be the one the package carries.
    std::string entry_name = exe->lexically_relative(folder).generic_string();
    // The archive entry is named by the executable's path relative to the folder, with forward
    // slashes: /d/t/binary in folder /d/t is looked up as "binary".
    auto packaged = read_qapp_entry(package, entry_name);
    if (!packaged) return std::unexpected(QappError::signing("read " + entry_name + ": " + packaged.error().display()));
    if (*packaged != *content)
        return std::unexpected(QappError::signing("binary " + entry_name + " differs from its package entry"));
    return {};
}

SidecarToolRegistry::SidecarToolRegistry(Options options) : options_(std::move(options)) {}

SidecarToolRegistry::~SidecarToolRegistry() { stop_all(); }

void SidecarToolRegistry::set_quarantine_notifier(QuarantineNotifier notifier) {
    std::unique_lock lock(notifier_mu_);
    notifier_ = std::move(notifier);
}

// Takes no lock, and launches read the port from options_, so set it before discover_tools() and
// not while a launch may be running.
void SidecarToolRegistry::set_port(std::uint16_t port) { options_.launch.port = port; }

// Passes ownership to the caller, who stops the process once the lock is released. When two
// callers race for one key, only one gets the entry and the other gets null.
std::unique_ptr<SidecarToolRegistry::Entry> SidecarToolRegistry::take(const std::string& key) {
    std::unique_lock lock(table_mu_);
    auto it = table_.find(key);
    if (it == table_.end()) return nullptr;
    auto entry = std::move(it->second);
    table_.erase(it);
    return entry;
}

void SidecarToolRegistry::discover_tools() {
    std::error_code ec;
    if (fs::exists(options_.installed_dir, ec)) {
        std::vector<fs::path> packages;
        find_qapp_files(options_.installed_dir, packages);
        for (const auto& p : packages) {
            // A package is unpacked beside itself under its own name without the extension:
            // /d/foo.qapp belongs to the folder /d/foo.
            fs::path f = p;
            f.replace_extension();
            // The marker is tested before anything is read, so a quarantined tool stays off at
            // each later start for as long as the marker exists.
            if (present(f / ".quarantined")) {
                log.warn("skipping quarantined installed tool", {{"dir", f}});
                continue;
            }
            auto text = read_qapp_entry(p, "manifest.json");
            if (!text) {
                log.debug("no manifest in .qapp (may not be a tool)", {{"path", p}, {"error", text.error().display()}});
                continue;
            }
            auto manifest = read_manifest(*text);
            if (!manifest) {
                log.error("invalid manifest in .qapp", {{"path", p}, {"error", manifest.error().text()}});
                continue;
            }
            if (auto c = check_tool_manifest(*manifest); !c) {
                log.error("manifest validation failed", {{"path", p}, {"error", c.error().display()}});
                continue;
            }
            if (!find_tool_executable(f)) {
                log.warn("installed tool missing extracted binary — run install again", {{"path", p}});
                continue;
            }
            // This runs before the launch, so an executable that differs from its package is never
            // started from here. A failure for any reason, an unreadable file included,
            // quarantines the tool.
            if (auto integrity = check_tool_integrity(p, f); !integrity) {
                log.error("binary integrity check failed", {{"path", p}, {"error", integrity.error().display()}});
                quarantine_tool(tool_key(manifest->name, manifest->id), f,
                                "integrity check failed: " + integrity.error().display());
                continue;
            }
            if (auto r = verify_and_launch_tool(*manifest, p, f, false); !r)
                log.error("failed to launch installed tool", {{"dir", f}, {"error", r.error().display()}});
        }
    }
    if (fs::exists(options_.user_dir, ec)) {
        for (const auto& f : sorted_entries(options_.user_dir)) {
            if (present(f / ".quarantined")) {
                log.warn("skipping quarantined user tool", {{"dir", f}});
                continue;
            }
            if (!present(f / "manifest.json")) continue;
            auto manifest = read_tool_manifest(f);
            if (!manifest) {
                auto& e = manifest.error();
                log.error(e.kind == QappErrorKind::Manifest ? "manifest validation failed" : "failed to load manifest",
                          {{"dir", f}, {"error", e.display()}});
                continue;
            }
            // User tools have no package file; the final true makes the launch skip the signature
            // check, while the revocation check still applies.
            if (auto r = verify_and_launch_tool(*manifest, std::nullopt, f, true); !r)
                log.error("failed to launch user tool", {{"dir", f}, {"error", r.error().display()}});
        }
    }
    log.info("tool discovery complete", {{"count", running_count()}});
}

QappStatus SidecarToolRegistry::verify_and_launch_tool(const Manifest& manifest, const std::optional<fs::path>& package,
                                                       const fs::path& folder, bool user_tool) {
    const std::string key = tool_key(manifest.name, manifest.id);
    // An early exit that spares the checks and the launch during shutdown. It does not settle the
    // matter, because closed_ can still change before the entry is stored; the test under the lock
    // below does.
    if (closed_) return std::unexpected(QappError::runtime("shutting down"));
    auto revoked = options_.revocations->is_revoked(key);
    // Failing to learn the revocation state stops the launch but does not quarantine: the tool's
    // files stay and a later start can try again. The same holds for a signing key that cannot be
    // fetched.
    if (!revoked) return std::unexpected(revoked.error());
    if (*revoked) {
        quarantine_tool(key, folder, "tool revoked by OrvoAI");
        return std::unexpected(QappError::revoked(key));
    }
    if (!user_tool) {
        auto signing_key = options_.signing_keys->get_signing_key();
        if (!signing_key) return std::unexpected(signing_key.error());
        // An installed tool that arrives without a package file counts as a failed verification
        // and is quarantined like one with a bad signature.
        auto verified = package ? verify_package_signatures(*signing_key, folder, *package)
                                : QappStatus(std::unexpected(QappError::not_found("no package file")));
        if (!verified) {
            std::string reason = "signature verification failed: " + verified.error().display();
            quarantine_tool(key, folder, reason);
            return std::unexpected(QappError::signing(reason));
        }
    }
    auto process = launch_tool(folder, options_.launch);
    if (!process) return std::unexpected(process.error());
    auto entry = std::make_unique<Entry>();
    entry->info = {key, manifest.id, manifest.name, manifest.version, folder, package, user_tool, process->pid()};
    entry->process.emplace(std::move(*process));
    std::unique_ptr<Entry> replaced;
    {
        std::unique_lock lock(table_mu_);
        // stop_all() may have emptied the table while this tool was launching; an entry added now
        // would be missed by it. The new process is therefore stopped here, with the lock released
        // first so that readers of the table do not wait for it.
        if (closed_) {
            lock.unlock();
            stop_tool(std::move(*entry->process));
            return std::unexpected(QappError::runtime("shutting down"));
        }
        // For a new key operator[] creates an empty slot and `replaced` stays null; for a known
        // key the earlier entry moves out. The lock hides the empty slot from readers, which
        // dereference every entry.
        auto& slot = table_[key];
        replaced = std::move(slot);
        slot = std::move(entry);
    }
    return {};  // `replaced`, when any, is killed here, outside the lock
}

void SidecarToolRegistry::quarantine_tool(const std::string& key, const fs::path& folder, const std::string& reason) {
    // The process is stopped before its files are removed. A tool that was never launched has no
    // entry, and then only the files, the marker and the notification are dealt with.
    if (auto entry = take(key); entry && entry->process) stop_tool(std::move(*entry->process));
    std::error_code ec;
    fs::remove(folder / "binary", ec);
    fs::remove(folder / "app", ec);
    // Written whether or not the removals above succeeded, since their errors are ignored; the
    // marker is what discovery looks for.
    if (auto w = core::write_file_atomic(folder / ".quarantined", reason, 0644); !w)
        log.warn("could not mark the tool quarantined", {{"tool", key}, {"error", w.error().message()}});
    {
        // The notifier runs with this lock held, so it must not call set_quarantine_notifier(),
        // which would deadlock. The table lock is free by now, so it may ask for running_tools().
        std::shared_lock lock(notifier_mu_);
        if (notifier_) notifier_(key, reason);
    }
    log.warn("tool quarantined", {{"tool", key}, {"reason", reason}});
}

QappStatus SidecarToolRegistry::handle_install_event(const InstallEvent& event) {
    if (event.type == "tool_revoked") {
        std::optional<fs::path> dir;
        {
            // The folder is copied out and the lock released first, because quarantine_tool()
            // takes the same mutex exclusively through take(). A tool that is not running has no
            // entry, and the event then changes nothing.
            std::shared_lock lock(table_mu_);
            if (auto it = table_.find(event.tool_id); it != table_.end()) dir = it->second->info.dir;
        }
        if (dir) quarantine_tool(event.tool_id, *dir, "revoked by OrvoAI");
        return {};
    }
    if (event.type == "tool_uninstalled") {
        // The entry stays alive for this whole block, which keeps the reference `t` valid, and the
        // process is stopped before its folder is deleted.
        if (auto entry = take(event.tool_id)) {
            if (entry->process) stop_tool(std::move(*entry->process));
            const RunningTool& t = entry->info;
            // A user's own tool folder is theirs: it is only stopped.
            if (!t.user_tool && is_beneath(t.dir, options_.installed_dir)) {
                std::error_code ec;
                if (fs::exists(t.dir, ec)) {
                    fs::remove_all(t.dir, ec);
                    // Returning here leaves the package file in place, although the tool has
                    // already been stopped and taken out of the table.
                    if (ec) return std::unexpected(QappError::io_error(ec));
                }
                if (t.package_file && is_beneath(*t.package_file, options_.installed_dir))
                    fs::remove(*t.package_file, ec);
            }
        }
        log.info("tool uninstalled", {{"tool", event.tool_id}});
    }
    return {};
}

// Returns copies in key order. They are a snapshot: a tool listed here may be stopped as soon as
// the lock is released.
std::vector<RunningTool> SidecarToolRegistry::running_tools() const {
    std::shared_lock lock(table_mu_);
    std::vector<RunningTool> out;
    for (const auto& [key, e] : table_) out.push_back(e->info);
    return out;
}

std::size_t SidecarToolRegistry::running_count() const {
    std::shared_lock lock(table_mu_);
    return table_.size();
}

void SidecarToolRegistry::stop_all() {
    std::map<std::string, std::unique_ptr<Entry>> all;
    {
        // Setting closed_ and emptying the table under one lock leaves a racing launch two
        // outcomes: its entry is already in the table and is stopped below, or it sees closed_ and
        // stops its own process. A second call, such as the destructor's after an explicit stop,
        // finds an empty table.
        std::unique_lock lock(table_mu_);
        closed_ = true;
        all.swap(table_);
    }
    for (auto& [key, e] : all)
        if (e->process) stop_tool(std::move(*e->process));
}

}  // namespace orvo::qapp
