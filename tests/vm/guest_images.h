#pragma once
// The guest images the QEMU tests make for themselves with
// vm/build-image.sh, and the reason those tests cannot run on a machine.
#include <filesystem>
#include <optional>
#include <string>

namespace orvo::vm::test_images {

// Why QEMU cannot boot a guest here (no QEMU, no Debian kernel), or nothing.
std::optional<std::string> qemu_missing();

// <dir>/images/orvo-vm.x64.{img,kernel} and <dir>/rootfs.img holding
// /marker with `marker`. A failure is a test failure (use
// ASSERT_NO_FATAL_FAILURE).
void build_images(const std::filesystem::path& dir, const std::string& marker);

// `data` compressed as one zstd frame.
std::string zstd_compress(const std::string& data);

}  // namespace orvo::vm::test_images
