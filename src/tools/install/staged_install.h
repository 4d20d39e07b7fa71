#pragma once
// One agent install staged beside the installed agents: the files are
// written into {root}/.staging/agent-{slug}-{ns}, and only a complete set
// is published as {root}/agents/{slug}. A staged install that is not
// published (a failure, an early return) takes its folder with it.
//
//   auto staged = tools::StagedInstall::begin(orvo_root, slug);
//   write files below staged->dir() ...;
//   auto dir = staged->publish();
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/install/install_error.h"

namespace orvo::tools {

class StagedInstall {
public:
    // "create staging dir: {}" (Io), or the refusal of a slug that is not one
    // path component.
    static std::expected<StagedInstall, InstallError> begin(const std::filesystem::path& root, std::string_view slug);

    StagedInstall(StagedInstall&& other) noexcept;
    StagedInstall& operator=(StagedInstall&&) = delete;
    StagedInstall(const StagedInstall&) = delete;
    ~StagedInstall();

    const std::filesystem::path& dir() const { return staging_; }

    // Moves the staged folder to {root}/agents/{slug}. An earlier install
    // there is moved aside first and removed only once the new one is in
    // place; when the new one cannot be moved in, the earlier one is put
    // back. "create agents dir: {}", "replace previous install: {}" or
    // "publish staged install: {}" (all Io).
    std::expected<std::filesystem::path, InstallError> publish();

private:
    StagedInstall(std::filesystem::path staging, std::filesystem::path target)
        : staging_(std::move(staging)), target_(std::move(target)) {}
    std::filesystem::path staging_;
    std::filesystem::path target_;
    bool done_ = false;
};

}  // namespace orvo::tools
