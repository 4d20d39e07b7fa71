#pragma once
// plugin.json texts and executables for the plugin tests.
#include <sys/stat.h>

#include <string>

#include "qapp/package_files.h"
#include "support/temp_dir.h"

namespace orvo::qapp::test_plugins {

// A manifest naming `binary` for this platform; `extra` is spliced in as
// further members (starting with a comma).
inline std::string manifest(const std::string& slug, const std::string& version, const std::string& extra = "",
                            const std::string& binary = "") {
    return R"({"id":"p-)" + slug + R"(","slug":")" + slug + R"(","name":")" + slug + R"(","version":")" + version +
           R"(","platforms":{")" + std::string(current_platform_key()) + R"(":{"binaryName":")" +
           (binary.empty() ? slug : binary) + R"(","sha256":"","signature":"","size":0,"downloadUrl":""}})" + extra +
           "}";
}

inline std::filesystem::path write_exe(const test::TempDir& tmp, const std::string& rel, const std::string& script) {
    auto p = tmp.write(rel, script);
    ::chmod(p.c_str(), 0755);
    return p;
}

}  // namespace orvo::qapp::test_plugins
