/*
 * Installs a plugin or an app from an absolute path on this machine. A package file is read whole,
 * has its envelope checked, is searched for the entries that tell what it holds, and then goes to
 * the app or the plugin install. A folder takes a route of its own, for plugins alone: it is
 * copied beside the installed plugins and swapped into place. Each step hands back a refusal whose
 * kind separates a bad package from a failure of the machine, and the first refusal ends the
 * install.
 */
#include "tools/install/local_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "core/random.h"
#include "db/agent_queries.h"
#include "qapp/apps/app_manifest.h"
#include "qapp/apps/manifest_check.h"
#include "qapp/package/archive_reader.h"
#include "qapp/package/envelope.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_install.h"
#include "qapp/plugins/plugin_manifest.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/plugins/plugin_validation.h"
#include "tools/install/agent_artifact.h"
#include "tools/install/install_paths.h"
#include "tools/install/installers.h"
#include "tools/install/package_fetch.h"
#include "tools/install/staged_install.h"
#include "tools/skills/loader.h"
#include "wire/answers.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;
using Refusal = LocalInstallRefusal;
using RefusalKind = LocalInstallRefusal::Kind;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_tools::local_install");
    return logger;
}

// Gives the error half alone, which converts to an expected of whatever success type the calling
// function returns.
std::unexpected<Refusal> refuse(RefusalKind kind, std::string message) {
    return std::unexpected(Refusal{kind, std::move(message)});
}

// The whole file, read through one descriptor that was checked to be a
// regular file of at most the cap (never a pipe or a device that would
// block or run on).
std::expected<std::string, Refusal> read_package(const fs::path& path) {
    // A relative path would depend on the working directory of this process, not of whoever named
    // the file.
    if (!path.is_absolute()) return refuse(RefusalKind::unreadable, "the path must be absolute: " + path.string());
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is tested afterwards on the
    // descriptor, so a path that changes in between cannot swap the file that was checked.
    core::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // ENOTDIR means that a parent in the path is a file, as in /tmp/a.qapp/b, so there is
        // nothing at that path either.
        if (errno == ENOENT || errno == ENOTDIR) return refuse(RefusalKind::missing, "nothing at " + path.string());
        return refuse(RefusalKind::unreadable, "cannot read " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return refuse(RefusalKind::unreadable, "cannot read " + path.string() + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return refuse(RefusalKind::unreadable, path.string() + " is a folder, not a package file");
    if (!S_ISREG(st.st_mode)) return refuse(RefusalKind::unreadable, path.string() + " is not a regular file");
    // Tested before the buffer is allocated, as the size decides how much memory is taken. The
    // size in the message is written by hand and has to change together with the constant.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxLocalPackageBytes)
        return refuse(RefusalKind::unreadable, path.string() + " is larger than 256 MiB");
    // The size seen by fstat bounds the read. A file that grows meanwhile is read up to that size;
    // one that shrinks from 10 bytes to 6 ends the loop at n == 0 with got = 6, and the resize
    // cuts off the zero bytes left over.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(RefusalKind::unreadable, "cannot read " + path.string() + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// A package file read for an install, its envelope checked once: the steps
// after take it as it is. A plain archive proves nothing by itself (the
// plugin install checks its executable's digest and signature; an app is
// never installed from one).
struct LocalPackage {
    std::optional<CheckedPackage> signed_file;  // none: a plain archive
    std::string plain;

    // bytes() is the whole file, envelope included, and archive() is the part that entries are
    // read from; for a plain archive the two are the same. Both views point into this object, so
    // it has to stay in place while they are used.
    std::string_view bytes() const { return signed_file ? std::string_view(signed_file->bytes()) : plain; }
    std::string_view archive() const { return signed_file ? signed_file->archive() : std::string_view(plain); }
};

std::expected<LocalPackage, Refusal> open_package(std::string bytes) {
    // Whatever is not recognised as a plain archive has to pass the signature check, so a file of
    // some other format is refused as bad_signature.
    if (qapp::is_plain_archive(bytes)) return LocalPackage{.plain = std::move(bytes)};
    auto checked = check_signed_package(std::move(bytes));
    if (!checked) return refuse(RefusalKind::bad_signature, checked.error().message());
    return LocalPackage{.signed_file = std::move(*checked)};
}

// The three files that tell what a package holds, each when present.
struct Contents {
    std::optional<std::string> plugin_json;
    std::optional<std::string> manifest_json;
    // Just the presence of AGENT.md is kept, not its text.
    bool agent_md = false;
    bool app = false;  // manifest.json's artifact type ("artifact_type", else "type") is "app"
};

// There are three results: the entry's text, an empty optional when the archive has no such entry,
// and a refusal when it could not be read. A damaged archive is therefore not mistaken for one
// that lacks the file.
std::expected<std::optional<std::string>, Refusal> optional_entry(std::string_view archive, std::string_view name) {
    auto entry = qapp::read_archive_entry(archive, name, "the package");
    if (entry) return std::optional(std::move(*entry));
    if (entry.error().kind == qapp::QappErrorKind::NotFound) return std::optional<std::string>();
    return refuse(RefusalKind::bad_archive, entry.error().display());
}

// The generic reading of manifest.json, as the agent loader reads it.
json manifest_object(const std::optional<std::string>& text) {
    if (!text) return json::object();
    // With exceptions off, broken JSON gives a discarded value, which is not an object. Broken
    // text, an array and a missing file thus end the same way, as an object with no members.
    auto value = json::parse(*text, nullptr, false);
    return value.is_object() ? value : json::object();
}

// A member that is missing and one that is not a string both read as empty, so callers need one
// test for either.
std::string text_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<Contents, Refusal> inspect(std::string_view archive) {
    Contents c;
    auto plugin = optional_entry(archive, "plugin.json");
    if (!plugin) return std::unexpected(plugin.error());
    c.plugin_json = std::move(*plugin);
    auto manifest = optional_entry(archive, "manifest.json");
    if (!manifest) return std::unexpected(manifest.error());
    c.manifest_json = std::move(*manifest);
    auto agent_md = optional_entry(archive, "AGENT.md");
    if (!agent_md) return std::unexpected(agent_md.error());
    c.agent_md = agent_md->has_value();
    const json object = manifest_object(c.manifest_json);
    // A string in "artifact_type" wins over "type": {"artifact_type": "agent", "type": "app"}
    // reads as "agent", while {"artifact_type": 5, "type": "app"} falls back and reads as "app".
    // contains() has to come first, because operator[] on a const object must not be given a
    // missing key.
    auto type = object.contains("artifact_type") && object["artifact_type"].is_string()
                    ? text_member(object, "artifact_type")
                    : text_member(object, "type");
    // An app needs AGENT.md besides the type. As the type can come from manifest.json alone, app
    // being true also means that manifest_json has a value, and install_app dereferences it on
    // that ground.
    c.app = c.agent_md && type == "app";
    return c;
}

// Sorts the plugin installer's errors into the kinds reported here. A kind that is not listed, a
// newly added one too, comes out as `failed`.
RefusalKind kind_of_install_error(const qapp::QappError& e) {
    switch (e.kind) {
        case qapp::QappErrorKind::Extraction:
        case qapp::QappErrorKind::NotFound:
            return RefusalKind::bad_archive;
        case qapp::QappErrorKind::Signing:
        case qapp::QappErrorKind::PluginDownloadFailed:
            return RefusalKind::bad_signature;
        case qapp::QappErrorKind::Manifest:
        case qapp::QappErrorKind::Json:
        case qapp::QappErrorKind::PluginValidation:
        case qapp::QappErrorKind::PluginPlatformUnavailable:
            return RefusalKind::bad_manifest;
        default:
            return RefusalKind::failed;
    }
}

// plugin.json read and validated, and a plugin of the kind the page lists.
std::expected<qapp::PluginManifest, Refusal> checked_plugin_manifest(const std::string& text, LocalPackageKind kind) {
    // Parsing and validation come before the test of the kind, so a broken manifest is reported as
    // broken and not as the wrong kind. LocalPackageKind::plugin adds no demand of its own: a
    // channel plugin passes there as well.
    auto manifest = qapp::read_plugin_manifest(text);
    if (!manifest) return refuse(RefusalKind::bad_manifest, "invalid plugin.json: " + manifest.error().text());
    if (auto valid = qapp::validate_plugin_manifest(*manifest); !valid)
        return refuse(RefusalKind::bad_manifest, valid.error().display());
    const std::string& slug = manifest->slug;
    if (kind == LocalPackageKind::channel && !manifest->channel)
        return refuse(RefusalKind::wrong_kind,
                      "plugin '" + slug + "' is not a channel: install it on the Plugins page");
    // Accounts need both an auth section and a profile_dir_env in it; an auth section alone is
    // refused for this kind.
    if (kind == LocalPackageKind::account && !(manifest->auth && manifest->auth->profile_dir_env))
        return refuse(RefusalKind::wrong_kind, "plugin '" + slug + "' has no accounts: install it on the Plugins page");
    return std::move(*manifest);
}

std::expected<LocalInstallOutcome, Refusal> install_plugin(const InstallServices& services, const Contents& contents,
                                                           std::string_view bytes, LocalPackageKind kind) {
    if (!contents.plugin_json) {
        // An app also has agent_md set, so it has to be tested first or it would be reported as a
        // plain agent.
        if (contents.app)
            return refuse(RefusalKind::wrong_kind, "this package is an app, not a plugin: install it on the Apps page");
        if (contents.agent_md) return refuse(RefusalKind::wrong_kind, "this package is an agent, not a plugin");
        return refuse(RefusalKind::bad_manifest, "the package holds no plugin.json: it is not a plugin");
    }
    if (!services.plugins) return refuse(RefusalKind::failed, "plugins are not available in this build");
    auto manifest = checked_plugin_manifest(*contents.plugin_json, kind);
    if (!manifest) return std::unexpected(manifest.error());
    const std::string& slug = manifest->slug;
    const std::string name = manifest->name.empty() ? slug : manifest->name;
    std::string sha256;
    // The digest is the one listed for the platform this program runs on; those of other platforms
    // play no part.
    if (auto it = manifest->platforms.find(std::string(qapp::current_platform_key())); it != manifest->platforms.end())
        sha256 = it->second.sha256;
    // Takes the whole file with its envelope, not just the archive inside it.
    auto exe = install_plugin_bytes(
        services,
        {.slug = slug, .name = name, .version = manifest->version, .author = manifest->author, .sha256 = sha256},
        bytes);
    if (!exe) return refuse(kind_of_install_error(exe.error()), exe.error().display());
    // The skills are reloaded before the event goes out, so whoever reacts to it meets a loader
    // that has already been told. Both services are optional and skipped when unset.
    if (services.skills) services.skills->reload();
    if (services.events)
        services.events("plugin_installed", json(wire::answers::PluginInstalledFrameData{.plugin = name}));
    log().info("installed plugin from a local package", {{"plugin", slug}, {"version", manifest->version}});
    return LocalInstallOutcome{.kind = "plugin",
                               .id = slug,
                               .name = name,
                               .version = manifest->version,
                               .message = "Installed plugin: " + name};
}

// An agent id from a package: it names the agent's row and its window's
// origin, so only a plain name passes.
bool plain_id(std::string_view id) {
    // The slash is not among the allowed characters, so "a/b" fails below. "." and ".." are made
    // of allowed ones and have to be named here, because as a path part they would mean a folder
    // that exists already.
    if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
    // The ranges are spelled out so that the locale has no influence, and each byte of a non-ASCII
    // letter is refused.
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::expected<LocalInstallOutcome, Refusal> install_app(const InstallServices& services, const Contents& contents,
                                                        const LocalPackage& package) {
    // The refusals go from the most telling to the least: a plugin is sent to its own page, an
    // agent is named as one, and the rest counts as no app.
    if (!contents.app) {
        if (contents.plugin_json)
            return refuse(RefusalKind::wrong_kind,
                          "this package is a plugin, not an app: install it on the Plugins page");
        if (contents.agent_md) return refuse(RefusalKind::wrong_kind, "this package is an agent, not an app");
        return refuse(RefusalKind::bad_manifest, "the package holds no AGENT.md and manifest.json: it is not an app");
    }
    // From here on signed_file has a value, which the unpacking below relies on.
    if (!package.signed_file)
        return refuse(RefusalKind::bad_signature,
                      "the package is not signed: an app is installed from a signed .qapp file");
    auto manifest = qapp::read_manifest(*contents.manifest_json);
    if (!manifest) return refuse(RefusalKind::bad_manifest, "invalid manifest.json: " + manifest.error().text());
    if (auto valid = qapp::validate_manifest(*manifest); !valid)
        return refuse(RefusalKind::bad_manifest, valid.error().text());
    const std::string id = manifest->id;
    if (!plain_id(id))
        return refuse(RefusalKind::bad_manifest,
                      "the app's id '" + id + "' must be 1 to 128 letters, digits, '.', '_' or '-'");
    // A qualified name ("@org/agents/notes") is known by its last part.
    std::string name = manifest->name;
    // In "@org/agents/notes" the last slash is at index 11, so substr(12) leaves "notes". A name
    // without a slash stays whole.
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    const json object = manifest_object(contents.manifest_json);
    // Read from the generic JSON. A missing or non-string slug is made from the name, already
    // shortened to its last part.
    std::string slug = text_member(object, "slug");
    if (slug.empty()) slug = agent_name_slug(name);

    auto root = orvo_root_of(services);
    if (!root) return refuse(RefusalKind::failed, root.error().message());
    // Nothing is created at this path. The version becomes the file name "<version>.qapp" in the
    // staging folder, so one that child_path refuses is turned away beforehand.
    if (auto refused = child_path(*root / "agents", manifest->version, "agent version"); !refused)
        return refuse(RefusalKind::bad_manifest, refused.error().message());
    auto earlier = db::get_agent(*services.store, id);
    if (!earlier) return refuse(RefusalKind::failed, "read agent " + id + ": " + earlier.error().to_string());
    std::optional<EarlierAgent> old;
    // An agent row whose is_app is unset counts as 0, and so as an agent that is not an app.
    if (*earlier) {
        // Only an app installed before is replaced; the id of any other
        // agent is not the package's to take.
        if ((*earlier)->is_app.value_or(0) != 1)
            return refuse(RefusalKind::wrong_kind, "an agent that is not an app already has the id '" + id + "'");
        // The earlier package path is noted before the new install is published, and
        // take_agent_into_use gets it afterwards. On a first install `old` stays empty.
        old = EarlierAgent{(*earlier)->qapp_path};
    }

    // The manifest, the id, the version and the existing row have been checked by now, so a
    // package refused on those grounds leaves no staging folder.
    auto staged = StagedInstall::begin(*root, slug);
    if (!staged) return refuse(RefusalKind::bad_manifest, staged.error().message());
    auto unpacked = store_signed_package(staged->dir() / (manifest->version + ".qapp"), *package.signed_file);
    // An Io error is the machine's and reported as `failed`; the other kinds are laid to the
    // package.
    if (!unpacked)
        return refuse(unpacked.error().is(InstallError::Kind::Io) ? RefusalKind::failed : RefusalKind::bad_archive,
                      unpacked.error().message());
    auto installed = publish_agent_install(*staged, *services.store,
                                           AgentRecord{.id = id,
                                                       .name = name,
                                                       .kind = "local",
                                                       .version = manifest->version,
                                                       .description = manifest->description});
    if (!installed)
        return refuse(installed.error().kind == PublishAgentError::Kind::incomplete ? RefusalKind::bad_archive
                                                                                    : RefusalKind::failed,
                      installed.error().text);
    // Runs after publishing, since it needs the published result. The list of apps is refreshed
    // last, when the new one is in use.
    take_agent_into_use(services, *root, id, name, old, *installed);
    if (services.agents.refresh_apps) services.agents.refresh_apps();
    log().info("installed app from a local package", {{"app", id}, {"version", manifest->version}});
    return LocalInstallOutcome{
        .kind = "app", .id = id, .name = name, .version = manifest->version, .message = "Installed app: " + name};
}

// ---- a folder the user made ----

std::string io_text(const fs::path& rel, int error) { return rel.string() + ": " + std::strerror(error); }

// A file directly inside `folder`, read through a descriptor that follows
// no link; none when there is no such file.
std::expected<std::optional<std::string>, Refusal> folder_file(const fs::path& folder, const std::string& name) {
    // O_NOFOLLOW covers the last part of the path alone: a link named plugin.json makes the open
    // fail, while `folder` itself may be reached through links.
    core::OwnedFd fd(::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return refuse(RefusalKind::bad_archive, "cannot read " + io_text(name, errno));
    }
    struct stat st {};
    // 1 << 20 is 1048576 bytes; a file of exactly that size still passes.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
        return refuse(RefusalKind::bad_archive, name + " is not a regular file of at most 1 MiB");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    // One read has to deliver the whole size, so a file that shrank since fstat is refused and not
    // taken in part. An empty file gives an empty text, which is not the same as none.
    if (::read(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return refuse(RefusalKind::bad_archive, "cannot read " + name);
    return std::optional(std::move(text));
}

struct FolderEntry {
    // Relative to the folder's root, so that the same entry can be joined to the source and to the
    // staging folder.
    fs::path relative;
    bool directory = false;
};

// Everything below `root`, within the limits an archive is held to; a
// link or a special file refuses the folder (nothing of it may lead out).
std::expected<std::vector<FolderEntry>, Refusal> folder_entries(const fs::path& root) {
    const qapp::ArchiveLimits limits;
    std::vector<FolderEntry> out;
    std::uint64_t total = 0;
    std::error_code ec;
    // With no options set, the walk does not descend into linked folders, and a subfolder it may
    // not read is an error, not a silent gap. A folder comes before what it holds, and copy_folder
    // depends on that order.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    // A failed increment sets `ec` and ends the loop; the test after the loop turns that into a
    // refusal, so a partial list is not returned.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(root);
        // Looks at the entry itself and not at what a link points to. A status that followed links
        // would show the target's type, and the link test could not hit.
        const auto st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(st)) return refuse(RefusalKind::bad_archive, "the folder holds a link: " + rel.string());
        if (fs::is_directory(st)) {
            out.push_back({rel, true});
        } else if (fs::is_regular_file(st)) {
            // On failure file_size returns the largest value of its type, which would make the sum
            // meaningless; `ec` is therefore tested before the total is used.
            total += fs::file_size(it->path(), ec);
            if (ec) break;
            out.push_back({rel, false});
        } else {
            return refuse(RefusalKind::bad_archive, "the folder holds a special file: " + rel.string());
        }
        // Folders count as entries but add no bytes. The entry was added above, so exactly
        // max_entries of them pass and the next one refuses.
        if (out.size() > limits.max_entries)
            return refuse(RefusalKind::bad_archive,
                          "the folder holds more than " + std::to_string(limits.max_entries) + " entries");
        if (total > limits.max_total_bytes)
            return refuse(RefusalKind::bad_archive,
                          "the folder holds more than " + std::to_string(limits.max_total_bytes) + " bytes");
    }
    if (ec) return refuse(RefusalKind::unreadable, "cannot read the folder: " + ec.message());
    return out;
}

// One file copied through descriptors that follow no link; its execute
// bits kept, nothing more (no setuid, setgid or sticky bit).
std::expected<void, Refusal> copy_file(const fs::path& from, const fs::path& to, const fs::path& rel) {
    // The entry was a regular file when the folder was listed but may have been replaced since, so
    // the open refuses a link again and the type is tested on the descriptor.
    core::OwnedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return refuse(RefusalKind::bad_archive, "cannot read " + io_text(rel, errno));
    if (!S_ISREG(st.st_mode))
        return refuse(RefusalKind::bad_archive, "the folder holds a special file: " + rel.string());
    // One execute bit for anyone is enough: 0700 and 04755 both become 0755, while 0640 becomes
    // 0644.
    const mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
    // O_EXCL makes a file that already exists at the target an error, so nothing is overwritten or
    // written through.
    core::OwnedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (out.get() < 0) return refuse(RefusalKind::failed, "cannot write " + io_text(rel, errno));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(RefusalKind::bad_archive, "cannot read " + io_text(rel, errno));
        if (n == 0) break;
        // write_all returns an error number on failure and nothing on success, so a value here
        // means the write failed.
        if (auto err = core::write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n))))
            return refuse(RefusalKind::failed, "cannot write " + io_text(rel, *err));
    }
    // The mode given to open is cut by the umask: under 077 a 0755 file would be created as 0700.
    // fchmod is not subject to it and sets the full mode.
    if (::fchmod(out.get(), mode) != 0) return refuse(RefusalKind::failed, "cannot write " + io_text(rel, errno));
    return {};
}

// The folder copied into `staging` (made here).
std::expected<void, Refusal> copy_folder(const fs::path& root, const fs::path& staging) {
    // The whole folder is listed and checked before anything is created, so one that is refused
    // for a link or its size leaves nothing on disk.
    auto entries = folder_entries(root);
    if (!entries) return std::unexpected(entries.error());
    std::error_code ec;
    fs::create_directory(staging, ec);
    if (ec) return refuse(RefusalKind::failed, "create " + staging.string() + ": " + ec.message());
    // Folders stand before their contents in the list, so the parent of each entry has been made
    // by the time it is copied.
    for (const auto& e : *entries) {
        if (e.directory) {
            fs::create_directory(staging / e.relative, ec);
            if (ec) return refuse(RefusalKind::failed, "create " + e.relative.string() + ": " + ec.message());
        } else if (auto copied = copy_file(root / e.relative, staging / e.relative, e.relative); !copied) {
            return copied;
        }
    }
    return {};
}

// A plugin folder the user made, copied into the user's own plugins (where
// the user's plugins run as they are, as a package file's never do).
std::expected<LocalInstallOutcome, Refusal> install_plugin_folder(const InstallServices& services,
                                                                  const fs::path& folder, LocalPackageKind kind) {
    // plugin.json is read from the user's folder ahead of the copy, because its slug decides which
    // lock is taken and where the copy goes.
    auto text = folder_file(folder, "plugin.json");
    if (!text) return std::unexpected(text.error());
    if (!*text) return refuse(RefusalKind::bad_manifest, "the folder holds no plugin.json: it is not a plugin");
    if (!services.plugins) return refuse(RefusalKind::failed, "plugins are not available in this build");
    auto manifest = checked_plugin_manifest(**text, kind);
    if (!manifest) return std::unexpected(manifest.error());
    const std::string& slug = manifest->slug;
    const std::string name = manifest->name.empty() ? slug : manifest->name;
    const fs::path plugins = services.plugins->user_dir;
    // Not at the same time as another install of this plugin.
    auto lock = services.plugins->install_lock(slug);
    // Held to the end of the function, so the copy, the swap, the removal of the old version and
    // the reload all happen under it.
    std::lock_guard held(*lock);
    std::error_code ec;
    fs::create_directories(plugins, ec);
    if (ec) return refuse(RefusalKind::failed, "create " + plugins.string() + ": " + ec.message());
    // The staging folder is a sibling of the target, so moving it there stays within one
    // directory. For the slug "notes" it is ".notes.staging-" and a random part, which keeps it
    // apart from a leftover of an earlier attempt.
    const fs::path staging = plugins / ("." + slug + ".staging-" + core::random_hex(8));
    // Errors of the removal are ignored, so the caller sees the refusal that led to it.
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (auto copied = copy_folder(folder, staging); !copied) {
        cleanup();
        return std::unexpected(copied.error());
    }
    // The copy is searched, not the user's folder, so the test applies to what will be put in
    // place.
    if (!qapp::find_executable_in_dir(staging)) {
        cleanup();
        return refuse(RefusalKind::bad_archive, "the folder holds no executable for plugin '" + slug + "'");
    }
    const fs::path target = plugins / slug;
    if (auto swapped = qapp::swap_folder_into_place(staging, target); !swapped) {
        cleanup();
        return refuse(RefusalKind::failed, swapped.error().display());
    }
    // The suffix is added to the string, as operator/ would make a child: plugins/notes gives
    // plugins/notes.prev. The result is not looked at, because the new version is already in
    // place.
    fs::remove_all(fs::path(target.string() + ".prev"), ec);
    // Comes after the swap, when the target holds the new files, and before the skills are
    // reloaded.
    plugin_takes_effect(services, slug);
    if (services.skills) services.skills->reload();
    if (services.events)
        services.events("plugin_installed", json(wire::answers::PluginInstalledFrameData{.plugin = name}));
    log().info("installed plugin from a local folder", {{"plugin", slug}, {"dir", target}});
    return LocalInstallOutcome{.kind = "plugin",
                               .id = slug,
                               .name = name,
                               .version = manifest->version,
                               .message = "Installed plugin: " + name};
}

}  // namespace

// The match is exact and minds the case: "Plugin" gives none, as does an empty text.
std::optional<LocalPackageKind> parse_local_package_kind(std::string_view text) {
    if (text == "plugin") return LocalPackageKind::plugin;
    if (text == "channel") return LocalPackageKind::channel;
    if (text == "account") return LocalPackageKind::account;
    if (text == "app") return LocalPackageKind::app;
    return std::nullopt;
}

std::expected<LocalInstallOutcome, Refusal> install_local_package(const InstallServices& services, const fs::path& path,
                                                                  LocalPackageKind kind) {
    // The system would read the path only up to the NUL, another file than
    // the one named: refused as the other paths that cannot be read.
    if (path.native().find('\0') != std::string::npos)
        return refuse(RefusalKind::unreadable, "cannot read " + path.string() + ": " + std::strerror(EINVAL));
    // Asked for before the kind is looked at, so a plugin is refused without a database too.
    if (!services.store) return refuse(RefusalKind::failed, "no database");
    std::error_code ec;
    // status() follows links, so a link to a folder is taken as that folder. A relative path, or
    // one whose status cannot be read, goes on to read_package, which words the refusal.
    if (path.is_absolute() && fs::is_directory(fs::status(path, ec))) {
        if (kind == LocalPackageKind::app)
            return refuse(RefusalKind::bad_signature,
                          "an app is installed from a signed .qapp file, not from a folder");
        log().info("installing a local folder", {{"path", path}});
        return install_plugin_folder(services, path, kind);
    }
    auto bytes = read_package(path);
    if (!bytes) return std::unexpected(bytes.error());
    // The envelope first, as for a download: nothing of a package that
    // fails it is looked at.
    auto package = open_package(std::move(*bytes));
    if (!package) return std::unexpected(package.error());
    // The entries found are copied out as text, but the views from `package` still point into it,
    // so it has to live until the install below returns.
    auto contents = inspect(package->archive());
    if (!contents) return std::unexpected(contents.error());
    log().info("installing a local package", {{"path", path}, {"size", package->bytes().size()}});
    // The plugin, channel and account kinds share install_plugin, where `kind` decides what the
    // manifest must offer.
    if (kind == LocalPackageKind::app) return install_app(services, *contents, *package);
    return install_plugin(services, *contents, package->bytes(), kind);
}

}  // namespace orvo::tools
