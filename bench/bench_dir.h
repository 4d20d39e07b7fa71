#pragma once
// A private folder under the system's temporary folder for one benchmark,
// removed at the end.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvo::bench {

struct BenchDir {
    BenchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    std::filesystem::path path;
};

}  // namespace orvo::bench
