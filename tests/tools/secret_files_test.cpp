// The data directory's key files and settings through every tool path that
// reads or writes files: the registry's safeguard refuses writes and edits
// of them, and the file resource (read, write, edit, glob, grep) and the
// notebook tool neither show nor change them, also when the data directory
// is reached through a link or a link elsewhere points at one.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/file_resource.h"
#include "tools/os/notebook.h"
#include "tools/os/path_checks.h"
#include "tools/os/read_tracker.h"
#include "tools/os/safeguard.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSecretFiles[] = {".mcp-key", ".mcp-api-key", ".extension-secret", "settings.json"};

class SecretFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp.path() / "home");
        env.set("HOME", (tmp.path() / "home").string());
        real_data = (tmp.path() / "orvo").string();
        fs::create_directories(real_data + "/data");
        // The program is told of its data directory through a link.
        fs::create_symlink(real_data, tmp.path() / "orvo-link");
        env.set("ORVO_HOME", (tmp.path() / "orvo-link").string());
        fs::create_directories(tmp.path() / "work");
        for (const char* name : kSecretFiles) {
            tmp.write(std::string("orvo/") + name, secret(name) + "\n");
            fs::create_symlink(real_data + "/" + name, tmp.path() / "work" / name);
        }
    }
    static std::string secret(std::string_view name) { return "SECRET-" + std::string(name); }
    ToolResult file(json input) { return run_file_resource(tracker, "s", input); }
    // The places one file is named by: as the program knows it, by its real
    // path, and through a link elsewhere.
    std::vector<std::string> names_of(const std::string& name) const {
        return {(tmp.path() / "orvo-link" / name).string(), real_data + "/" + name,
                (tmp.path() / "work" / name).string()};
    }

    test::TempDir tmp;
    test::EnvGuard env;
    ReadTracker tracker;
    std::string real_data;
};

TEST_F(SecretFiles, RegistryRefusesWritesAndEdits) {
    FileToolSafeguard guard;
    for (const char* name : kSecretFiles) {
        for (const auto& path : names_of(name)) {
            SCOPED_TRACE(path);
            for (const char* action : {"write", "edit"}) {
                auto r = guard.check_tool_safeguards(
                    "os", {{"resource", "file"}, {"action", action}, {"path", path}, {"content", "x"}});
                ASSERT_TRUE(r);
                EXPECT_TRUE(r->starts_with(std::string("BLOCKED: cannot ") + action + " ")) << *r;
            }
            EXPECT_TRUE(guard.check_tool_safeguards("notebook", {{"action", "edit"}, {"notebook_path", path}}));
        }
    }
    // The folder's other files are not protected.
    EXPECT_FALSE(check_path_safeguard(json{{"action", "write"}, {"path", real_data + "/notes.txt"}}));
    EXPECT_FALSE(check_sensitive_path(real_data + "/notes.txt", "read"));
}

TEST_F(SecretFiles, FileToolNeitherShowsNorChangesThem) {
    for (const char* name : kSecretFiles) {
        for (const auto& path : names_of(name)) {
            SCOPED_TRACE(path);
            const std::string read_refusal = "Error: blocked: read access to ";
            auto r = file({{"action", "read"}, {"path", path}});
            EXPECT_TRUE(r.is_error);
            EXPECT_TRUE(r.content.starts_with(read_refusal)) << r.content;
            r = file({{"action", "write"}, {"path", path}, {"content", "replaced"}});
            EXPECT_TRUE(r.is_error);
            EXPECT_TRUE(r.content.starts_with("Error: blocked: write access to ")) << r.content;
            r = file({{"action", "write"}, {"path", path}, {"content", "more"}, {"append", true}});
            EXPECT_TRUE(r.is_error);
            r = file({{"action", "edit"}, {"path", path}, {"old_string", "SECRET"}, {"new_string", "x"}});
            EXPECT_TRUE(r.is_error);
            EXPECT_TRUE(r.content.starts_with("Error: blocked: edit access to ")) << r.content;
            r = file({{"action", "grep"}, {"pattern", "SECRET"}, {"path", path}});
            EXPECT_TRUE(r.is_error);
            EXPECT_EQ(r.content.find(secret(name)), std::string::npos) << r.content;
            for (const char* action : {"read", "edit"}) {
                r = run_notebook({{"action", action}, {"notebook_path", path}, {"cell_id", "0"}});
                EXPECT_TRUE(r.is_error);
                EXPECT_TRUE(r.content.starts_with(std::string("Error: blocked: ") + action)) << r.content;
            }
            EXPECT_EQ(test::read_file(real_data + "/" + name), secret(name) + "\n");
        }
    }
}

TEST_F(SecretFiles, SearchesAndListingsLeaveThemOut) {
    tmp.write("orvo/notes.txt", "SECRET-free notes\n");
    for (const std::string& root : {real_data, (tmp.path() / "orvo-link").string(), (tmp.path() / "work").string()}) {
        SCOPED_TRACE(root);
        auto r = file({{"action", "grep"}, {"pattern", "SECRET"}, {"path", root}});
        for (const char* name : kSecretFiles) EXPECT_EQ(r.content.find(secret(name)), std::string::npos) << r.content;
        r = file({{"action", "glob"}, {"pattern", "*"}, {"path", root}});
        for (const char* name : kSecretFiles) EXPECT_EQ(r.content.find(name), std::string::npos) << r.content;
    }
    auto r = file({{"action", "grep"}, {"pattern", "SECRET"}, {"path", real_data}});
    EXPECT_NE(r.content.find("SECRET-free notes"), std::string::npos) << r.content;
}

}  // namespace
}  // namespace orvo::tools::os
