#pragma once
// The sidecar tools of this data directory: found at start-up in the
// installed tools folder (package files, each unpacked beside it) and the
// user tools folder (folders with a manifest.json), checked (revocation
// list; for installed tools their signatures and that the unpacked
// executable is byte for byte the package's), started, and kept in a table
// of running tools by tool key. A tool that fails a check is quarantined:
// stopped, its executable deleted, a ".quarantined" marker holding the
// reason written, and the quarantine notifier told.
//
//   auto reg = std::make_shared<SidecarToolRegistry>(options);
//   reg->set_quarantine_notifier([&](auto& id, auto& reason) { hub.send(...); });
//   reg->discover_tools();
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qapp/apps/app_manifest.h"
#include "qapp/apps/tool_runtime.h"
#include "qapp/install_event.h"
#include "qapp/package/cloud_trust.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

struct RunningTool {
    std::string key;
    std::string id;
    std::string name;
    std::string version;
    std::filesystem::path dir;
    std::optional<std::filesystem::path> package_file;
    bool user_tool = false;
    pid_t pid = 0;
};

using QuarantineNotifier = std::function<void(const std::string& tool_key, const std::string& reason)>;

class SidecarToolRegistry {
public:
    struct Options {
        std::filesystem::path installed_dir;  // <data>/orvo/tools
        std::filesystem::path user_dir;       // <data>/user/tools
        std::shared_ptr<SigningKeyCache> signing_keys;
        std::shared_ptr<RevocationCache> revocations;
        LaunchOptions launch;  // port, data dir and the process guard's hooks
    };

    explicit SidecarToolRegistry(Options options);
    ~SidecarToolRegistry();
    SidecarToolRegistry(const SidecarToolRegistry&) = delete;
    SidecarToolRegistry& operator=(const SidecarToolRegistry&) = delete;

    void set_quarantine_notifier(QuarantineNotifier notifier);
    void set_port(std::uint16_t port);

    // Installed tools, then user tools, one after the other.
    void discover_tools();

    QappStatus verify_and_launch_tool(const Manifest& manifest, const std::optional<std::filesystem::path>& package,
                                      const std::filesystem::path& folder, bool user_tool);
    void quarantine_tool(const std::string& key, const std::filesystem::path& folder, const std::string& reason);

    // "tool_revoked" quarantines a running tool, "tool_uninstalled" stops it
    // and, for an installed tool, deletes its folder and package file (a
    // user's own tool folder is never deleted); other types do nothing.
    QappStatus handle_install_event(const InstallEvent& event);

    std::vector<RunningTool> running_tools() const;
    std::size_t running_count() const;
    // Stops every running tool (shutdown); a launch still under way is
    // stopped as soon as it is done, and none is started after this.
    void stop_all();

private:
    struct Entry;
    std::unique_ptr<Entry> take(const std::string& key);

    Options options_;
    std::atomic<bool> closed_{false};
    mutable std::shared_mutex table_mu_;
    std::map<std::string, std::unique_ptr<Entry>> table_;
    mutable std::shared_mutex notifier_mu_;
    QuarantineNotifier notifier_;
};

// That the unpacked executable of an installed tool is its package's entry
// of the same name byte for byte, and matches the manifest's binary_hash
// when it has one; Signing otherwise.
QappStatus check_tool_integrity(const std::filesystem::path& package, const std::filesystem::path& folder);

}  // namespace orvo::qapp
