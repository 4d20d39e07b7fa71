// The MCP endpoint's key: taken from the environment or the data
// directory's key file, made on first run (0600 from its first byte), kept
// across starts, and gone from the environment once taken.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "config/mcp_api_key.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::config {
namespace {

mode_t file_mode(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(McpApiKey, FirstRunWritesAPrivateKeyThatLaterRunsKeep) {
    orvo::test::TempDir dir;
    // nullopt stands for a variable that is not set.
    auto first = load_mcp_api_key(dir.path(), std::nullopt);
    EXPECT_EQ(first.source, McpKeySource::Generated);
    EXPECT_TRUE(first.written);
    EXPECT_TRUE(is_stored_mcp_api_key(first.key)) << first.key;
    const auto file = dir / kMcpApiKeyFile;
    EXPECT_EQ(orvo::test::read_file(file), first.key);
    EXPECT_EQ(file_mode(file), 0600u);

    auto again = load_mcp_api_key(dir.path(), std::nullopt);
    EXPECT_EQ(again.source, McpKeySource::KeyFile);
    EXPECT_EQ(again.key, first.key);
    // The empty variable counts as unset.
    EXPECT_EQ(load_mcp_api_key(dir.path(), std::string()).key, first.key);
    // The unnamed TempDir lives to the end of the statement, so its folder is still there during
    // the call; a fresh folder must give another key.
    EXPECT_NE(load_mcp_api_key(orvo::test::TempDir().path(), std::nullopt).key, first.key);
}

TEST(McpApiKey, TheVariableWinsAndLeavesTheFileAlone) {
    orvo::test::TempDir dir;
    auto key = load_mcp_api_key(dir.path(), std::string("from-env"));
    EXPECT_EQ(key.source, McpKeySource::Environment);
    // The variable's text is taken as it is: "from-env" lacks the 64 hex digits expected of a key
    // file.
    EXPECT_EQ(key.key, "from-env");
    EXPECT_FALSE(std::filesystem::exists(dir / kMcpApiKeyFile));
    // Not valid text: as if unset.
    EXPECT_EQ(load_mcp_api_key(dir.path(), std::string("\xFF\xFE")).source, McpKeySource::Generated);
}

TEST(McpApiKey, KeyFilesAreReadOrReplacedByWhatTheyHold) {
    const std::string good(64, 'a');
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    };
    // The files that are kept hold 64 lower-case hex digits and at most one line break, which is
    // dropped from the key. "A" is a hex digit and still fails; 63 digits or a second line break
    // fail too.
    for (const auto& c : std::vector<Case>{{"key", good, true},
                                           {"key and line break", good + "\n", true},
                                           {"upper-case hex", std::string(64, 'A'), false},
                                           {"short", std::string(63, 'a'), false},
                                           {"two line breaks", good + "\n\n", false},
                                           {"not hex", std::string(64, 'g'), false},
                                           {"empty", "", false}}) {
        orvo::test::TempDir dir;
        const auto file = dir.write(kMcpApiKeyFile, c.content);
        ::chmod(file.c_str(), 0644);
        // Others can read the file at this point. Both outcomes must end at 0600: a kept file has
        // its mode tightened, a malformed one is replaced.
        auto key = load_mcp_api_key(dir.path(), std::nullopt);
        if (c.kept) {
            EXPECT_EQ(key.source, McpKeySource::KeyFile) << c.name;
            EXPECT_EQ(key.key, good) << c.name;
        } else {
            EXPECT_EQ(key.source, McpKeySource::Generated) << c.name;
            // Tells this case apart from a first run, which is Generated as well.
            EXPECT_TRUE(key.replaced_malformed) << c.name;
            EXPECT_EQ(orvo::test::read_file(file), key.key) << c.name;
        }
        EXPECT_EQ(file_mode(file), 0600u) << c.name;
    }
}

TEST(McpApiKey, AnUnwritableFolderStillGivesAKeyForThisRun) {
    orvo::test::TempDir dir;
    // The key comes back usable though no file holds it, so a later start would get another.
    auto key = load_mcp_api_key(dir / "missing" / "folder", std::nullopt);
    EXPECT_EQ(key.source, McpKeySource::Generated);
    EXPECT_FALSE(key.written);
    EXPECT_TRUE(is_stored_mcp_api_key(key.key));
}

TEST(McpApiKey, TakingItRemovesTheVariableSoNoChildInheritsIt) {
    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    env.set(kMcpApiKeyVar, "secret-from-the-environment");
    EXPECT_EQ(take_process_mcp_api_key(dir.path()), "secret-from-the-environment");
    // The key now comes from the process's own copy, since the next check finds the variable gone.
    EXPECT_EQ(process_mcp_api_key(), "secret-from-the-environment");
    EXPECT_EQ(std::getenv(kMcpApiKeyVar), nullptr);

    // A child started the plainest way, with the whole environment.
    FILE* child = ::popen("cat /proc/self/environ", "r");
    ASSERT_NE(child, nullptr);
    std::string environ_text;
    // The entries of environ end in zero bytes, so the text is appended by count; appending it as
    // a C string would stop at the first.
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, child)) environ_text.append(buf, n);
    // A failed or empty read would make the two searches below pass for nothing, so both are ruled
    // out first.
    EXPECT_EQ(::pclose(child), 0);
    EXPECT_FALSE(environ_text.empty());
    EXPECT_EQ(environ_text.find("secret-from-the-environment"), std::string::npos);
    EXPECT_EQ(environ_text.find(kMcpApiKeyVar), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / kMcpApiKeyFile));
    // The key is state of the whole process; clearing it keeps it from the tests that run after
    // this one.
    set_process_mcp_api_key({});
}

}  // namespace
}  // namespace orvo::config
