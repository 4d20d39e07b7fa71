#pragma once
// The one VM of the process: a reader-writer lock over an optional
// manager, and ensure_vm, which fills it on first use.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/rwlock.h"
#include "vm/guest_link.h"
#include "vm/rootfs.h"

namespace orvo::vm {

class VmManager;

class VmSlot {
public:
    VmSlot();  // out of line: the manager is complete only there
    ~VmSlot();

    core::RwLock<std::unique_ptr<VmManager>>& lock() { return lock_; }
    // Stops and drops the manager, if any; true when there was one.
    bool stop();

private:
    core::RwLock<std::unique_ptr<VmManager>> lock_;
};

enum class BackendKind { None, Host };

// Where ensure_vm looks for images and what back end it starts.
struct VmSetup {
    std::optional<std::filesystem::path> home;     // no home: the bundle folder is skipped
    std::filesystem::path cwd;                     // for the development images
    std::optional<std::filesystem::path> exe_dir;  // the program's folder (<exe_dir>/vm/)
    bool dev_images = false;                       // ORVO_VM_DEV_IMAGES=1
    BackendKind backend = BackendKind::None;
    LinkFactory link_factory;  // the back end's; empty: no guest link
    // With a digest the bundle folder's rootfs is downloaded and verified.
    std::optional<RootfsSource> rootfs_source;
    std::chrono::seconds download_low_speed_time{60};
};

// The image file names of the x64 guest.
inline constexpr std::string_view kSidecarImage = "orvo-vm.x64.img";
inline constexpr std::string_view kSidecarKernel = "orvo-vm.x64.kernel";

// The sidecar image: the first place holding both the image and its
// kernel, of: <cwd>/vm/build (only with dev_images), ~/.orvo/vm/bundles,
// <exe_dir>/vm.
std::optional<std::filesystem::path> find_sidecar_image(const VmSetup& setup);

// Makes sure the slot holds a started manager; the error is the text the
// tool shows.
std::expected<void, std::string> ensure_vm(VmSlot& slot, const VmSetup& setup);

}  // namespace orvo::vm
