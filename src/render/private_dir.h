#pragma once
// A fresh empty 0700 folder under the system's temporary folder, removed
// with everything in it when the value goes. Its name carries the process
// id, so that one a program left when it ended is removed by a later one
// (core/process_folder.h).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::render {

class PrivateDir {
public:
    // `prefix` names the folder ("orvo-xlsx-" gives "orvo-xlsx-Ab12Cd").
    static std::expected<PrivateDir, std::string> create(std::string_view prefix);

    PrivateDir(PrivateDir&& other) noexcept;
    PrivateDir& operator=(PrivateDir&&) = delete;
    PrivateDir(const PrivateDir&) = delete;
    ~PrivateDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace orvo::render
