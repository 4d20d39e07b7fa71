// A database write's result is never dropped: no source under src/ casts a
// db:: call to void. A write whose caller cannot return the error logs it
// (core::warn_if_failed); the allow-list below is for reads only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

// Calls that only read and may be dropped, as "path/below/src:function".
const std::set<std::string> kAllowedReads = {};

// Each "(void)db::name" (spaces allowed) below root, as "file:line: name",
// leaving out the allowed reads.
std::vector<std::string> discarded_db_calls(const fs::path& root, const std::set<std::string>& allowed) {
    static const std::regex cast(
        R"(\(\s*void\s*\)\s*(?:::)?\s*orvo\s*::\s*db\s*::\s*([A-Za-z_:]+)|\(\s*void\s*\)\s*db\s*::\s*([A-Za-z_:]+))");
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        const std::string text = test::read_file(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), cast); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            if (allowed.contains(rel + ":" + name)) continue;
            const auto line = 1 + std::count(text.begin(), text.begin() + it->position(), '\n');
            out.push_back(rel + ":" + std::to_string(line) + ": " + name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DatabaseWrites, NoSourceDropsADatabaseResult) {
    ASSERT_TRUE(fs::is_directory(source_root())) << source_root();
    const auto found = discarded_db_calls(source_root(), kAllowedReads);
    std::string listed;
    for (const auto& f : found) listed += "\n  src/" + f;
    EXPECT_TRUE(found.empty()) << "a db:: result is cast to void; return it or log it with core::warn_if_failed:"
                               << listed;
}

// The scan sees every spelling of the cast, across a line break too, and
// skips only an allowed read and names that are not the db namespace.
TEST(DatabaseWrites, TheScanFindsEverySpelling) {
    test::TempDir dir;
    dir.write("a/one.cpp",
              "void f() {\n"
              "    (void)db::set_a(s);\n"
              "    (void) db::set_b(s);\n"
              "    (void)\n        db::set_c(s);\n"
              "    (void)orvo::db::set_d(s);\n"
              "    (void)db::get_allowed(s);\n"
              "    (void)dbx::set_e(s);\n"
              "    (void)tx.send(db::set_f(s));\n"
              "}\n");
    dir.write("b/two.h", "inline void g() { (void)db::ns::set_g(s); }\n");
    dir.write("b/notes.txt", "(void)db::set_h(s);\n");
    const auto found = discarded_db_calls(dir.path(), {"a/one.cpp:get_allowed"});
    const std::vector<std::string> expected = {"a/one.cpp:2: set_a", "a/one.cpp:3: set_b", "a/one.cpp:4: set_c",
                                               "a/one.cpp:6: set_d", "b/two.h:1: ns::set_g"};
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace orvo::layout
