// The notebook tool on small .ipynb files: the listing and its previews,
// the three edit modes with their refusals, cell addressing, the rewrite's
// form, and the path checks it shares with the file resource.
#include "tools/os/notebook.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/safeguard.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json kNotebook = {
    {"nbformat", 4},
    {"metadata", {{"kernel", "py"}}},
    {"cells",
     {{{"id", "a"}, {"cell_type", "markdown"}, {"source", {"# Title\n", "more"}}},
      {{"id", "2"}, {"cell_type", "code"}, {"source", "x = 1\r\ny"}, {"outputs", {1}}, {"execution_count", 3}},
      7,
      {{"cell_type", "code"}, {"source", std::string(100, 'z')}, {"outputs", {2}}, {"execution_count", 1}}}}};

class Notebook : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp.path() / "home/.ssh");
        env.set("HOME", (tmp.path() / "home").string());
        path = tmp.write("nb.ipynb", kNotebook.dump()).string();
    }
    ToolResult run(json extra) {
        json in = {{"notebook_path", path}};
        in.update(extra);
        return run_notebook(in);
    }
    json stored() const { return json::parse(test::read_file(path)); }

    test::TempDir tmp;
    test::EnvGuard env;
    std::string path;
};

TEST_F(Notebook, ListsCellsWithPreviews) {
    auto r = run({{"action", "read"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "4 cells in " + path +
                             "\n[0] id=a markdown | # Title\n[1] id=2 code | x = 1\n[2] id=- ? | \n[3] id=- code | " +
                             std::string(80, 'z'));
    tmp.write("empty.ipynb", R"({"cells":[]})");
    EXPECT_EQ(run_notebook({{"action", "read"}, {"notebook_path", (tmp.path() / "empty.ipynb").string()}}).content,
              "0 cells in " + (tmp.path() / "empty.ipynb").string());
}

TEST_F(Notebook, CellAddressing) {
    const json cells = kNotebook["cells"];
    EXPECT_EQ(find_cell(cells, "a"), 0u);
    EXPECT_EQ(find_cell(cells, "2"), 1u);  // the id wins over position 2
    EXPECT_EQ(find_cell(cells, "3"), 3u);
    EXPECT_EQ(find_cell(cells, "+0"), 0u);
    for (const char* none : {"", "-1", " 1", "1.0", "+", "4", "99999999999999999999999"}) {
        EXPECT_EQ(find_cell(cells, none), std::nullopt) << none;
    }
}

TEST_F(Notebook, EditModes) {
    auto r = run({{"action", "edit"}, {"cell_id", "2"}, {"new_source", "y = 2"}});
    EXPECT_EQ(r.content, "Replaced cell 2 in " + path);
    json nb = stored();
    EXPECT_EQ(nb["cells"][1]["source"], "y = 2");
    EXPECT_EQ(nb["cells"][1]["outputs"], json::array());
    EXPECT_TRUE(nb["cells"][1]["execution_count"].is_null());
    EXPECT_EQ(nb["metadata"], kNotebook["metadata"]);
    // The rewrite is the whole document, sorted and indented by two.
    EXPECT_EQ(test::read_file(path), nb.dump(2));
    // A code cell turned markdown keeps its outputs.
    run({{"action", "edit"}, {"cell_id", "3"}, {"new_source", "text"}, {"cell_type", "markdown"}});
    EXPECT_EQ(stored()["cells"][3]["outputs"], json::array({2}));
    r = run({{"action", "edit"}, {"edit_mode", "insert"}, {"cell_type", "raw"}, {"new_source", "r"}});
    EXPECT_EQ(r.content, "Inserted raw cell at position 0 in " + path);
    EXPECT_EQ(stored()["cells"][0], json({{"cell_type", "raw"}, {"metadata", json::object()}, {"source", "r"}}));
    r = run({{"action", "edit"}, {"edit_mode", "insert"}, {"cell_type", "code"}, {"cell_id", "4"}});
    EXPECT_EQ(r.content, "Inserted code cell at position 5 in " + path);
    r = run({{"action", "edit"}, {"edit_mode", "delete"}, {"cell_id", "a"}});
    EXPECT_EQ(r.content, "Deleted cell a from " + path);
    EXPECT_EQ(stored()["cells"].size(), 5u);
}

TEST_F(Notebook, RefusalsLeaveTheFile) {
    const std::string before = test::read_file(path);
    struct Case {
        json input;
        std::string content;
    };
    const Case cases[] = {
        {{{"action", "edit"}, {"cell_id", "zz"}}, "Cell not found: zz"},
        {{{"action", "edit"}, {"cell_id", 2}}, "Cell not found: "},
        {{{"action", "edit"}, {"cell_id", "2"}, {"edit_mode", "insert"}},
         "cell_type is required for insert (code or markdown)"},
        {{{"action", "edit"}, {"cell_id", "2"}, {"edit_mode", "move"}},
         "Unknown edit_mode: move (valid: replace, insert, delete)"},
        {{{"action", "nope"}}, "Unknown action: nope (valid: read, edit)"},
        {json::object(), "Unknown action:  (valid: read, edit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        auto r = run(c.input);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(test::read_file(path), before);
    }
    EXPECT_EQ(run_notebook({{"action", "read"}}).content,
              "Missing required parameter 'notebook_path' for read action.\nExample: notebook(action: \"read\", "
              "notebook_path: \"/path/nb.ipynb\")");
    EXPECT_TRUE(
        run_notebook(json::object()).content.starts_with("Missing required parameter 'notebook_path' for  action."));
}

// A notebook whose cell metadata nests as deep as `levels`.
std::string nested_notebook(std::size_t levels) {
    return R"({"cells": [{"id": "a", "cell_type": "code", "source": "x", "metadata": {"deep": )" +
           std::string(levels, '[') + "1, 2" + std::string(levels, ']') + "}}]}";
}

TEST_F(Notebook, DeepNestingIsRefusedAndLeavesTheFile) {
    // Deeper than the reader's 127 levels (the root object counts as one),
    // up to a size that once overflowed the stack.
    for (std::size_t levels : {125u, 50000u, 200000u}) {
        SCOPED_TRACE(levels);
        const std::string text = nested_notebook(levels);
        tmp.write("deep.ipynb", text);
        const std::string deep = (tmp.path() / "deep.ipynb").string();
        for (const char* action : {"read", "edit"}) {
            auto r = run_notebook({{"action", action}, {"notebook_path", deep}, {"cell_id", "0"}, {"new_source", "y"}});
            EXPECT_TRUE(r.is_error);
            EXPECT_TRUE(r.content.starts_with("Not a valid .ipynb (JSON parse failed): invalid JSON at byte "))
                << r.content.substr(0, 200);
            EXPECT_NE(r.content.find("(nested more than 127 levels deep)"), std::string::npos)
                << r.content.substr(0, 200);
            EXPECT_EQ(test::read_file(deep), text);
        }
    }
}

TEST_F(Notebook, RewriteOfANestedNotebookStaysSmall) {
    // 4 levels above the metadata value: 123 of its own is the deepest read.
    const std::string text = nested_notebook(123);
    tmp.write("deep.ipynb", text);
    const std::string deep = (tmp.path() / "deep.ipynb").string();
    auto r = run_notebook({{"action", "edit"}, {"notebook_path", deep}, {"cell_id", "a"}, {"new_source", "y"}});
    ASSERT_FALSE(r.is_error) << r.content;
    const std::string written = test::read_file(deep);
    // Indenting every level would write about 32,000 bytes here.
    EXPECT_LT(written.size(), 4 * text.size());
    json expected = json::parse(text);
    expected["cells"][0]["source"] = "y";
    expected["cells"][0]["outputs"] = json::array();
    expected["cells"][0]["execution_count"] = nullptr;
    EXPECT_EQ(json::parse(written), expected);
    // Shallow levels keep the usual form; the deep rest is on one line.
    EXPECT_TRUE(written.starts_with("{\n  \"cells\": [\n    {\n")) << written.substr(0, 80);
    EXPECT_NE(written.find(std::string(123 - 12, '[') + "1,2" + std::string(123 - 12, ']')), std::string::npos);
}

TEST_F(Notebook, BadFilesAndPathChecks) {
    const std::string secret = "token-abcdef-very-secret";
    tmp.write("bad.ipynb", "{\"cells\": [" + secret);
    auto r = run_notebook({{"action", "read"}, {"notebook_path", (tmp.path() / "bad.ipynb").string()}});
    EXPECT_TRUE(r.content.starts_with("Not a valid .ipynb (JSON parse failed): invalid JSON at byte ")) << r.content;
    EXPECT_EQ(r.content.find("token"), std::string::npos);
    // A number beyond a double's range is refused like any bad JSON.
    tmp.write("huge.ipynb", "{\"cells\": [], \"n\": 1e99999}");
    r = run_notebook({{"action", "read"}, {"notebook_path", (tmp.path() / "huge.ipynb").string()}});
    EXPECT_TRUE(r.content.starts_with("Not a valid .ipynb (JSON parse failed): invalid JSON at byte ")) << r.content;
    tmp.write("nocells.ipynb", R"({"cells": {}})");
    EXPECT_EQ(run_notebook({{"action", "read"}, {"notebook_path", (tmp.path() / "nocells.ipynb").string()}}).content,
              "Notebook has no `cells` array — not a valid .ipynb.");
    EXPECT_TRUE(run_notebook({{"action", "zz"}, {"notebook_path", (tmp.path() / "missing.ipynb").string()}})
                    .content.starts_with("File not found: "));
    // A credential file is neither read nor rewritten through the notebook.
    tmp.write("home/.ssh/nb.ipynb", kNotebook.dump());
    r = run_notebook({{"action", "read"}, {"notebook_path", "~/.ssh/nb.ipynb"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Error: blocked: read access to ")) << r.content;
    // The registry's checks judge a notebook edit as a file edit.
    FileToolSafeguard guard;
    EXPECT_TRUE(guard.check_tool_safeguards("notebook", {{"action", "edit"}, {"notebook_path", "/etc/x.ipynb"}}));
    EXPECT_FALSE(guard.check_tool_safeguards("notebook", {{"action", "read"}, {"notebook_path", "/etc/x.ipynb"}}));
    EXPECT_TRUE(guard.check_path_scope("notebook", {{"action", "edit"}, {"notebook_path", "/opt/x.ipynb"}}, {path}));
}

}  // namespace
}  // namespace orvo::tools::os
