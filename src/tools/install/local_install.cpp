#include "tools/install/local_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/agent_queries.h"
#include "qapp/app_manifest.h"
#include "qapp/archive_reader.h"
#include "qapp/envelope.h"
#include "qapp/manifest_check.h"
#include "qapp/package_files.h"
#include "qapp/plugin_manifest.h"
#include "qapp/plugin_validation.h"
#include "tools/install/agent_artifact.h"
#include "tools/install/install_paths.h"
#include "tools/install/installers.h"
#include "tools/install/package_fetch.h"
#include "tools/install/staged_install.h"
#include "tools/skills/loader.h"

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

std::unexpected<Refusal> refuse(RefusalKind kind, std::string message) {
    return std::unexpected(Refusal{kind, std::move(message)});
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole file, read through one descriptor that was checked to be a
// regular file of at most the cap (never a pipe or a device that would
// block or run on).
std::expected<std::string, Refusal> read_package(const fs::path& path) {
    if (!path.is_absolute()) return refuse(RefusalKind::unreadable, "the path must be absolute: " + path.string());
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return refuse(RefusalKind::missing, "nothing at " + path.string());
        return refuse(RefusalKind::unreadable, "cannot read " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return refuse(RefusalKind::unreadable, "cannot read " + path.string() + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return refuse(RefusalKind::unreadable, path.string() + " is a folder, not a package file");
    if (!S_ISREG(st.st_mode)) return refuse(RefusalKind::unreadable, path.string() + " is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxLocalPackageBytes)
        return refuse(RefusalKind::unreadable, path.string() + " is larger than 256 MiB");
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

// The three files that tell what a package holds, each when present.
struct Contents {
    std::optional<std::string> plugin_json;
    std::optional<std::string> manifest_json;
    bool agent_md = false;
    bool app = false;  // manifest.json's artifact type ("artifact_type", else "type") is "app"
};

std::expected<std::optional<std::string>, Refusal> optional_entry(std::string_view archive, std::string_view name) {
    auto entry = qapp::read_archive_entry(archive, name, "the package");
    if (entry) return std::optional(std::move(*entry));
    if (entry.error().kind == qapp::QappErrorKind::NotFound) return std::optional<std::string>();
    return refuse(RefusalKind::bad_archive, entry.error().display());
}

// The generic reading of manifest.json, as the agent loader reads it.
json manifest_object(const std::optional<std::string>& text) {
    if (!text) return json::object();
    auto value = json::parse(*text, nullptr, false);
    return value.is_object() ? value : json::object();
}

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
    auto type = object.contains("artifact_type") && object["artifact_type"].is_string() ? text_member(object, "artifact_type")
                                                                                         : text_member(object, "type");
    c.app = c.agent_md && type == "app";
    return c;
}

// What the package holds, in the words of the refusal.
std::string_view held(const Contents& c) {
    if (c.plugin_json) return "a plugin";
    if (c.app) return "an app";
    if (c.agent_md) return "an agent";
    return "";
}

RefusalKind kind_of_install_error(const qapp::QappError& e) {
    switch (e.kind) {
        case qapp::QappErrorKind::Extraction:
        case qapp::QappErrorKind::NotFound: return RefusalKind::bad_archive;
        case qapp::QappErrorKind::Signing:
        case qapp::QappErrorKind::PluginDownloadFailed: return RefusalKind::bad_signature;
        case qapp::QappErrorKind::Manifest:
        case qapp::QappErrorKind::Json:
        case qapp::QappErrorKind::PluginValidation:
        case qapp::QappErrorKind::PluginPlatformUnavailable: return RefusalKind::bad_manifest;
        default: return RefusalKind::failed;
    }
}

std::expected<LocalInstallOutcome, Refusal> install_plugin(const InstallServices& services, const Contents& contents,
                                                           std::string_view bytes, LocalPackageKind kind) {
    if (!contents.plugin_json) {
        if (auto what = held(contents); !what.empty())
            return refuse(RefusalKind::wrong_kind, "this package is " + std::string(what) +
                                                       ", not a plugin: install it on the Apps page");
        return refuse(RefusalKind::bad_manifest, "the package holds no plugin.json: it is not a plugin");
    }
    if (!services.plugins) return refuse(RefusalKind::failed, "plugins are not available in this build");
    auto manifest = qapp::read_plugin_manifest(*contents.plugin_json);
    if (!manifest) return refuse(RefusalKind::bad_manifest, "invalid plugin.json: " + manifest.error().text());
    if (auto valid = qapp::validate_plugin_manifest(*manifest); !valid)
        return refuse(RefusalKind::bad_manifest, valid.error().display());
    const std::string& slug = manifest->slug;
    if (kind == LocalPackageKind::channel && !manifest->channel)
        return refuse(RefusalKind::wrong_kind,
                      "plugin '" + slug + "' is not a channel: install it on the Plugins page");
    if (kind == LocalPackageKind::account && !(manifest->auth && manifest->auth->profile_dir_env))
        return refuse(RefusalKind::wrong_kind,
                      "plugin '" + slug + "' has no accounts: install it on the Plugins page");

    const std::string name = manifest->name.empty() ? slug : manifest->name;
    std::string sha256;
    if (auto it = manifest->platforms.find(std::string(qapp::current_platform_key())); it != manifest->platforms.end())
        sha256 = it->second.sha256;
    auto exe = install_plugin_bytes(services,
                                    {.slug = slug,
                                     .name = name,
                                     .version = manifest->version,
                                     .author = manifest->author,
                                     .sha256 = sha256},
                                    bytes);
    if (!exe) return refuse(kind_of_install_error(exe.error()), exe.error().display());
    if (services.skills) services.skills->reload();
    if (services.events) services.events("plugin_installed", json{{"plugin", name}});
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
    if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::expected<LocalInstallOutcome, Refusal> install_app(const InstallServices& services, const Contents& contents,
                                                        std::string bytes) {
    if (!contents.app) {
        if (contents.plugin_json)
            return refuse(RefusalKind::wrong_kind, "this package is a plugin, not an app: install it on the Plugins page");
        if (contents.agent_md) return refuse(RefusalKind::wrong_kind, "this package is an agent, not an app");
        return refuse(RefusalKind::bad_manifest, "the package holds no AGENT.md and manifest.json: it is not an app");
    }
    if (qapp::is_plain_archive(bytes))
        return refuse(RefusalKind::bad_signature, "the package is not signed: an app is installed from a signed .qapp file");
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
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    const json object = manifest_object(contents.manifest_json);
    std::string slug = text_member(object, "slug");
    if (slug.empty()) slug = agent_name_slug(name);

    auto root = orvo_root_of(services);
    if (!root) return refuse(RefusalKind::failed, root.error());
    if (auto refused = child_path(*root / "agents", manifest->version, "agent version"); !refused)
        return refuse(RefusalKind::bad_manifest, refused.error());
    auto earlier = db::get_agent(*services.store, id);
    if (!earlier) return refuse(RefusalKind::failed, "read agent " + id + ": " + earlier.error().to_string());
    std::optional<EarlierAgent> old;
    if (*earlier) {
        // Only an app installed before is replaced; the id of any other
        // agent is not the package's to take.
        if ((*earlier)->is_app.value_or(0) != 1)
            return refuse(RefusalKind::wrong_kind, "an agent that is not an app already has the id '" + id + "'");
        old = EarlierAgent{(*earlier)->qapp_path};
    }

    auto package = check_signed_package(std::move(bytes));
    if (!package) return refuse(RefusalKind::bad_signature, package.error());
    auto staged = StagedInstall::begin(*root, slug);
    if (!staged) return refuse(RefusalKind::bad_manifest, staged.error());
    auto unpacked = store_signed_package(staged->dir() / (manifest->version + ".qapp"), *package);
    if (!unpacked)
        return refuse(unpacked.error().write_failed ? RefusalKind::failed : RefusalKind::bad_archive,
                      unpacked.error().text);
    auto installed = publish_agent_install(
        *staged, *services.store,
        AgentRecord{.id = id, .name = name, .kind = "local", .version = manifest->version, .description = manifest->description});
    if (!installed)
        return refuse(installed.error().kind == PublishAgentError::Kind::incomplete ? RefusalKind::bad_archive
                                                                                    : RefusalKind::failed,
                      installed.error().text);
    take_agent_into_use(services, *root, id, name, old, *installed);
    if (services.agents.refresh_apps) services.agents.refresh_apps();
    log().info("installed app from a local package", {{"app", id}, {"version", manifest->version}});
    return LocalInstallOutcome{
        .kind = "app", .id = id, .name = name, .version = manifest->version, .message = "Installed app: " + name};
}

}  // namespace

std::optional<LocalPackageKind> parse_local_package_kind(std::string_view text) {
    if (text == "plugin") return LocalPackageKind::plugin;
    if (text == "channel") return LocalPackageKind::channel;
    if (text == "account") return LocalPackageKind::account;
    if (text == "app") return LocalPackageKind::app;
    return std::nullopt;
}

std::expected<LocalInstallOutcome, Refusal> install_local_package(const InstallServices& services,
                                                                  const fs::path& path, LocalPackageKind kind) {
    if (!services.store) return refuse(RefusalKind::failed, "no database");
    auto bytes = read_package(path);
    if (!bytes) return std::unexpected(bytes.error());
    // The envelope first, as for a download: nothing of a package that
    // fails it is looked at.
    auto archive = qapp::qapp_payload_view(*bytes);
    if (!archive) return refuse(RefusalKind::bad_signature, archive.error().display());
    auto contents = inspect(*archive);
    if (!contents) return std::unexpected(contents.error());
    log().info("installing a local package", {{"path", path}, {"size", bytes->size()}});
    if (kind == LocalPackageKind::app) return install_app(services, *contents, std::move(*bytes));
    return install_plugin(services, *contents, *bytes, kind);
}

}  // namespace orvo::tools
