// One load, change and save of models.yaml: what it writes, and what it
// refuses to overwrite.
#include <gtest/gtest.h>

#include <fstream>

#include "config/models.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::config {
namespace {

// Points ORVO_HOME at the temporary folder, so change_models_config and load_models_config use the
// same models.yaml that write and text touch directly.
class ModelsChangeTest : public ::testing::Test {
protected:
    void SetUp() override { env_.set("ORVO_HOME", dir_.path().string()); }
    // The unnamed stream is destroyed, and so flushed and closed, at the end of the statement,
    // before a test loads the file. Binary mode keeps the bytes as given.
    void write(const std::string& text) { std::ofstream(dir_ / "models.yaml", std::ios::binary) << text; }
    std::string text() { return orvo::test::read_file(dir_ / "models.yaml"); }

    orvo::test::TempDir dir_;
    orvo::test::EnvGuard env_;
};

TEST_F(ModelsChangeTest, MissingFileStartsFromTheBuiltInCatalog) {
    auto saved = change_models_config([](ModelsConfig& cat) -> std::expected<void, std::string> {
        cat.defaults = Defaults{"openai/gpt", {}};
        return {};
    });
    ASSERT_TRUE(saved) << saved.error();
    auto expected = builtin_models_config();
    expected.defaults = Defaults{"openai/gpt", {}};
    // The result holds the saved catalog; the next line reads it again from disk to show that the
    // file agrees.
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(load_models_config(), expected);
}

TEST_F(ModelsChangeTest, ChangeKeepsWhatItDoesNotTouch) {
    write("aliases:\n  - alias: fast\n    modelId: a/b\nlane_routing:\n  comm: c/1\n");
    auto saved = change_models_config([](ModelsConfig& cat) -> std::expected<void, std::string> {
        // The file has no task_routing, so the optional needs a value before -> may be used on it.
        cat.task_routing = TaskRouting{};
        cat.task_routing->code = "x/y";
        return {};
    });
    ASSERT_TRUE(saved) << saved.error();
    auto cat = load_models_config();
    EXPECT_EQ(cat.aliases, (std::vector<ModelAlias>{{"fast", "a/b"}}));
    ASSERT_TRUE(cat.lane_routing);
    EXPECT_EQ(cat.lane_routing->comm, "c/1");
    ASSERT_TRUE(cat.task_routing);
    EXPECT_EQ(cat.task_routing->code, "x/y");
}

TEST_F(ModelsChangeTest, RefusedChangeWritesNothing) {
    write("aliases: []\n");
    auto saved = change_models_config([](ModelsConfig& cat) -> std::expected<void, std::string> {
        // Changes the catalog before refusing, to show that the edited copy is dropped and not
        // half saved.
        cat.aliases.push_back({"lost", "a/b"});
        return std::unexpected("no such entry");
    });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "no such entry");
    EXPECT_EQ(text(), "aliases: []\n");
}

// A file that exists but does not read is the user's catalog with a typo:
// it is never replaced by the built-in one.
TEST_F(ModelsChangeTest, UnreadableFileIsNeverOverwritten) {
    // Three ways to fail: broken syntax, a list where a text belongs, and bytes that are not
    // UTF-8.
    const char* broken[] = {"defaults: [unclosed\n", "defaults:\n  primary: [1, 2]\n", "aliases: \xff\xfe\n"};
    for (const char* t : broken) {
        SCOPED_TRACE(t);
        write(t);
        bool called = false;
        auto saved = change_models_config([&](ModelsConfig&) -> std::expected<void, std::string> {
            called = true;
            return {};
        });
        ASSERT_FALSE(saved);
        // The reader's own message stands between the fixed start and end, so it is left open
        // here.
        EXPECT_TRUE(saved.error().starts_with("models.yaml could not be read (")) << saved.error();
        EXPECT_TRUE(saved.error().ends_with("); it was left unchanged")) << saved.error();
        EXPECT_FALSE(called);
        EXPECT_EQ(text(), t);
    }
}

}  // namespace
}  // namespace orvo::config
