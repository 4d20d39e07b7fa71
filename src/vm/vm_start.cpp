#include <system_error>

#include "core/log.h"
#include "vm/vm_manager.h"
#include "vm/vm_slot.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_tools::vm_tool");
    return l;
}

constexpr std::string_view kNoImage = "VM sidecar image not found. Run `./dev.sh vm-image` to build.";
constexpr std::string_view kNoRootfs =
    "No rootfs available. Run `./dev.sh vm-rootfs` for dev, or set ORVO_VM_ROOTFS_SHA for CDN download.";

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::expected<fs::path, std::string> resolve_rootfs(const VmSetup& setup) {
    if (setup.dev_images) {
        const fs::path dev = setup.cwd / "vm/build/rootfs.img";
        if (entry_exists(dev)) {
            log().info("using dev rootfs: " + dev.string());
            return dev;
        }
    }
    if (!setup.home) return std::unexpected(std::string(kNoRootfs));
    const fs::path bundle = *setup.home / ".orvo/vm/bundles";
    if (setup.rootfs_source) {
        BundleConfig c;
        c.bundle_dir = bundle;
        c.expected_sha = setup.rootfs_source->sha;
        c.base_url = setup.rootfs_source->base_url;
        c.low_speed_time = setup.download_low_speed_time;
        auto ready = ensure_rootfs(c);
        if (!ready) return std::unexpected("rootfs download failed: " + ready.error().display());
        std::error_code ec;
        fs::remove(bundle / ".auto_reinstall_attempted", ec);
        return *ready;
    }
    const fs::path bundled = bundle / "rootfs.img";
    if (entry_exists(bundled)) return bundled;
    return std::unexpected(std::string(kNoRootfs));
}

}  // namespace

VmSlot::VmSlot() = default;
VmSlot::~VmSlot() = default;

bool VmSlot::stop() {
    auto w = lock_.write();
    std::unique_ptr<VmManager> manager = std::move(*w);
    if (!manager) return false;
    manager->stop();
    manager.reset();
    return true;
}

std::optional<fs::path> find_sidecar_image(const VmSetup& setup) {
    std::vector<fs::path> places;
    if (setup.dev_images) places.push_back(setup.cwd / "vm/build");
    if (setup.home) places.push_back(*setup.home / ".orvo/vm/bundles");
    if (setup.exe_dir) places.push_back(*setup.exe_dir / "vm");
    for (const auto& dir : places) {
        if (entry_exists(dir / kSidecarImage) && entry_exists(dir / kSidecarKernel)) return dir / kSidecarImage;
    }
    return std::nullopt;
}

std::expected<void, std::string> ensure_vm(VmSlot& slot, const VmSetup& setup) {
    auto w = slot.lock().write();
    if (*w) {
        if (!(*w)->guest_lost()) return {};
        // The guest went away: a new one is started rather than every
        // later action failing.
        log().warn("VM lost its guest daemon, starting a new one");
        (*w)->stop();
        w->reset();
    }
    VmConfig config;
    config.allowed_domains = default_allowed_domains();
    // The host back end runs the daemon on this machine: it has no images.
    if (setup.backend != BackendKind::Host) {
        auto image = find_sidecar_image(setup);
        if (!image) return std::unexpected(std::string(kNoImage));
        auto rootfs = resolve_rootfs(setup);
        if (!rootfs) return std::unexpected(rootfs.error());
        config.sidecar_image = image->string();
        config.rootfs = rootfs->string();
    }
    auto manager = std::make_unique<VmManager>(std::move(config), setup.link_factory);
    if (auto started = manager->start(); !started) return std::unexpected("failed to start VM: " + started.error().display());
    *w = std::move(manager);
    log().info("VM started for vm() tool");
    return {};
}

}  // namespace orvo::vm
