#pragma once
// plugin.json texts and executables for the plugin tests.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qapp/child_guard.h"
#include "qapp/package/package_files.h"
#include "support/eventually.h"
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

// A flat plugin in `plugins`: plugin.json (`extra` spliced in) beside its
// executable, a shell script with `script` as its body.
inline void add_flat_plugin(const std::filesystem::path& plugins, const std::string& slug, const std::string& extra,
                            const std::string& script) {
    const auto dir = plugins / slug;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "plugin.json") << manifest(slug, "1.0.0", extra);
    std::ofstream(dir / slug) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(dir / slug, std::filesystem::perms::owner_all);
}

// A script body that writes its pid to "pid" in its working folder, then
// waits until a file "release" appears there before it goes on.
inline constexpr const char* kHeldScript =
    "echo $$ > pid.tmp && mv pid.tmp pid\nwhile [ ! -e release ]; do sleep 0.02; done\n";

// Runs `call` on a thread while the plugin process it starts in `folder`
// (with kHeldScript) holds on: the process is registered with the child
// guard while it runs, and no longer once `call` has returned.
inline void expect_guarded_while_running(const std::filesystem::path& folder, const std::function<void()>& call) {
    auto registered = [](pid_t pid) {
        const auto ids = registered_plugin_children();
        return std::find(ids.begin(), ids.end(), pid) != ids.end();
    };
    std::thread runner(call);
    std::string pid_text;
    const bool started = test::eventually([&] { return !(pid_text = test::read_file(folder / "pid")).empty(); });
    const pid_t pid = started ? std::stoi(pid_text) : 0;
    EXPECT_TRUE(started);
    // The child can write its pid before the parent has recorded it.
    EXPECT_TRUE(pid > 0 && test::eventually([&] { return registered(pid); })) << pid;
    std::ofstream(folder / "release").put('\n');
    runner.join();
    EXPECT_FALSE(registered(pid)) << pid;
}

}  // namespace orvo::qapp::test_plugins
