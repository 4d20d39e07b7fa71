#pragma once
// Installing a verified download over the running program: a plain
// executable is probed, replaced in place and started in this process; a
// release bundle is unpacked beside the installed one and swapped by the
// helper once this process has ended.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "updater/update_download.h"
#include "updater/update_error.h"

namespace orvo::updater {

struct ApplyContext {
    std::string install_method;
    std::filesystem::path executable;  // empty: the running program's
    std::filesystem::path data_dir;    // where the failure marker and logs/update.log go
    std::uint16_t port = 0;            // the relaunched program's server port
    long helper_waits_for = 0;         // the process the helper waits for; 0: this one
    // Just before the new program takes over: stops the children through
    // the shutdown path (plain strategy, before execve).
    std::function<void()> before_restart;
    // Ends this process once the helper runs (bundle strategy): ordered
    // shutdown, logs flushed, _exit(0). Never returns.
    std::function<void()> end_process;
};

// Returns only on failure (or, in tests, when `end_process` returns).
std::expected<void, UpdateError> apply_update(const DownloadedUpdate& update, const ApplyContext& context);

// The bundle strategy's first half: the tarball unpacked into
// <install folder>/.orvo-update-<uuid>; gives that folder. The tarball's
// single top folder must be "Orvo" with an "orvo" in it.
std::expected<std::filesystem::path, UpdateError> stage_bundle(const std::filesystem::path& tarball,
                                                               const std::filesystem::path& install_folder);

}  // namespace orvo::updater
