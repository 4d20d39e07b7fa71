// Sharing a file with a reply: the path checks in their order, links, the
// sensitive places and an agent's folders, and the success text.
#include "tools/os/channel_share.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;

TEST(ChannelShare, ChecksInOrder) {
    orvo::test::TempDir tmp;
    const fs::path file = tmp.write("q3 report.pdf", "%PDF");
    fs::create_directories(tmp / "folder");
    const std::pair<std::string, std::string> cases[] = {
        {"",
         "Missing required parameter 'path' for share action.\nExample: kinn(resource: \"channel\", action: \"share\", "
         "path: \"/absolute/path/to/file.pdf\")"},
        {"reports/q3.pdf", "path must be absolute, got: reports/q3.pdf. Do not retry — provide the full absolute path."},
        {(tmp / "none.pdf").string(), "Cannot access file at " + (tmp / "none.pdf").string() +
                                          ": No such file or directory. Do not retry — this is a filesystem error."},
        {file.string() + "/", "Cannot access file at " + file.string() +
                                  "/: Not a directory. Do not retry — this is a filesystem error."},
        {(tmp / "folder").string(),
         "Not a file: " + (tmp / "folder").string() + ". Do not retry — this is a filesystem error."},
        {"/dev/null", "Not a file: /dev/null. Do not retry — this is a filesystem error."},
    };
    for (const auto& [path, text] : cases) {
        auto r = share_file_with_reply(path, "the channel", {});
        EXPECT_TRUE(r.is_error) << path;
        EXPECT_EQ(r.content, text);
        EXPECT_FALSE(r.data) << path;
    }
    auto r = share_file_with_reply(file.string(), "the channel", {});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Attached q3 report.pdf. It will be delivered with your reply to the channel.");
    ASSERT_TRUE(r.data);
    EXPECT_EQ((*r.data)["file_path"], file.string());
    // A link to a regular file is accepted under its own path.
    fs::create_symlink(file, tmp / "link.pdf");
    r = share_file_with_reply((tmp / "link.pdf").string(), "the conversation", {});
    EXPECT_EQ(r.content, "Attached link.pdf. It will be delivered with your reply to the conversation.");
    EXPECT_EQ((*r.data)["file_path"], (tmp / "link.pdf").string());
}

TEST(ChannelShare, SecretsAndFoldersOutsideTheAgentsAreRefused) {
    orvo::test::TempDir tmp;
    orvo::test::EnvGuard env;
    env.set("HOME", tmp.path().string());
    const fs::path key = tmp.write(".ssh/id_rsa", "-----BEGIN");
    const fs::path work = tmp / "work";
    const fs::path inside = tmp.write("work/notes.txt", "n");
    const fs::path outside = tmp.write("private/tax.pdf", "t");
    auto r = share_file_with_reply(key.string(), "the channel", {});
    EXPECT_TRUE(r.is_error);
    EXPECT_NE(r.content.find("sensitive path"), std::string::npos) << r.content;
    // A harmless name that leads to the key is judged by where it leads.
    fs::create_symlink(key, tmp / "work/readme.txt");
    r = share_file_with_reply((tmp / "work/readme.txt").string(), "the channel", {});
    EXPECT_TRUE(r.is_error);
    EXPECT_NE(r.content.find("sensitive path"), std::string::npos) << r.content;

    const std::vector<std::string> allowed = {work.string()};
    EXPECT_FALSE(share_file_with_reply(inside.string(), "the channel", allowed).is_error);
    r = share_file_with_reply(outside.string(), "the channel", allowed);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "BLOCKED: cannot share \"" + outside.string() + "\" — this agent is restricted to: " +
                             work.string() + ". Ask the owner to update the allowed directories in the Configure tab.");
    fs::create_symlink(outside, tmp / "work/tax-link.pdf");
    EXPECT_TRUE(share_file_with_reply((tmp / "work/tax-link.pdf").string(), "the channel", allowed).is_error);
}

}  // namespace
}  // namespace orvo::tools::os
