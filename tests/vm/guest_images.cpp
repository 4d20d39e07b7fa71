/*
 * Checks that this machine can boot a guest, has the build script make the sidecar images and the
 * root filesystem in two separate runs, and compresses bytes in memory for a test to serve.
 */
#include "guest_images.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "core/env.h"
#include "core/process.h"

namespace orvo::vm::test_images {

namespace fs = std::filesystem;

std::optional<std::string> qemu_missing() {
    if (!core::find_executable_on_path("qemu-system-x86_64")) return "qemu-system-x86_64 is not installed";
    if (!fs::exists("/boot") || fs::is_empty("/lib/modules")) return "no Debian kernel (linux-image-amd64)";
    return std::nullopt;
}

void build_images(const fs::path& dir, const std::string& marker) {
    const std::string script = std::string(ORVO_SOURCE_DIR) + "/vm/build-image.sh";
    auto built = core::run_process({.program = script, .args = {"image", (dir / "images").string(), ORVO_GUESTD}});
    // ASSERT_TRUE returns from this function alone, so a failed image run skips the rootfs run
    // while the caller carries on.
    ASSERT_TRUE(built && built->exited_ok()) << (built ? built->stderr_text : "not started");
    built = core::run_process({.program = script, .args = {"rootfs", (dir / "rootfs.img").string(), marker}});
    ASSERT_TRUE(built && built->exited_ok()) << (built ? built->stderr_text : "not started");
}

std::string zstd_compress(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    // The buffer starts at zstd's worst-case size and is cut to the byte count that ZSTD_compress
    // returns.
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

}  // namespace orvo::vm::test_images
