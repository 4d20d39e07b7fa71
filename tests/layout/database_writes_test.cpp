// A database write's result is never dropped: no source under src/ casts a
// db:: call, or a call of a session-table writer, to void, assigns it to
// std::ignore or keeps it in a name left unused. A write whose caller cannot
// return the error logs it (core::warn_if_failed); the allow-list below is
// for reads only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

// The headers whose methods returning types::Result write the session
// tables: a method of theirs is dropped like a db:: call.
const std::vector<std::string> kWriterHeaders = {"agent/sessions/session_store.h", "agent/sessions/session_manager.h"};

// Every spelling that drops a value: a cast to void (C or static_cast),
// an assignment to std::ignore, or a name made only to be left unused
// ("auto _ =", "[[maybe_unused]] auto x =").
constexpr const char* kDiscard = R"((?:\(\s*void\s*\)|static_cast\s*<\s*void\s*>\s*\(|std\s*::\s*ignore\s*=|)"
                                 R"((?:\[\[\s*maybe_unused\s*\]\]\s*)?(?:const\s+)?auto\s*&{0,2}\s+_\w*\s*=|)"
                                 R"(\[\[\s*maybe_unused\s*\]\]\s*(?:const\s+)?auto\s*&{0,2}\s+\w+\s*=)\s*)";

// The names of the methods returning types::Result declared in `headers`.
std::vector<std::string> result_methods(const fs::path& root, const std::vector<std::string>& headers) {
    static const std::regex decl(R"(types::Result<.*>\s+([a-z_][a-z0-9_]*)\s*\()");
    std::set<std::string> names;
    for (const auto& h : headers) {
        const std::string text = test::read_file(root / h);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1].str());
    }
    return {names.begin(), names.end()};
}

// Calls `found` with the file (relative to root), line and match of each
// match of `pattern` in the C++ sources below root.
void each_match(const fs::path& root, const std::regex& pattern,
                const std::function<void(const std::string&, long, const std::smatch&)>& found) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        const std::string text = test::read_file(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
            found(rel, 1 + std::count(text.begin(), text.begin() + it->position(), '\n'), *it);
    }
}

// Each dropped "db::name" call (spaces allowed), and each dropped call of
// one of `methods` on an object ("store_->name(", "in.sessions->name("),
// below root, as "file:line: name", leaving out the allowed reads.
std::vector<std::string> discarded_db_calls(const fs::path& root, const std::set<std::string>& allowed,
                                            const std::vector<std::string>& methods = {}) {
    std::string target = R"((?:(?:::)?\s*orvo\s*::\s*)?db\s*::\s*([A-Za-z_:]+))";
    if (!methods.empty()) {
        std::string names;
        for (const auto& m : methods) names += (names.empty() ? "" : "|") + m;
        target += R"(|[A-Za-z_]\w*(?:\s*(?:\.|->)\s*[A-Za-z_]\w*)*\s*(?:\.|->)\s*()" + names + R"()\s*\()";
    }
    std::vector<std::string> out;
    each_match(root, std::regex(std::string(kDiscard) + "(?:" + target + ")"),
               [&](const std::string& rel, long line, const std::smatch& m) {
                   const std::string name = m[1].matched ? m[1].str() : m[2].str();
                   if (!allowed.contains(rel + ":" + name))
                       out.push_back(rel + ":" + std::to_string(line) + ": " + name);
               });
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DatabaseWrites, NoSourceDropsADatabaseResult) {
    ASSERT_TRUE(fs::is_directory(source_root())) << source_root();
    const auto methods = result_methods(source_root(), kWriterHeaders);
    ASSERT_TRUE(std::find(methods.begin(), methods.end(), "append_message") != methods.end());
    const auto found = discarded_db_calls(source_root(), kAllowedReads, methods);
    std::string listed;
    for (const auto& f : found) listed += "\n  src/" + f;
    EXPECT_TRUE(found.empty()) << "a database write's result is dropped; return it or log it with core::warn_if_failed:"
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

// The other ways of dropping a value, and a session-table writer called
// through an object, are found as the cast is; a kept or checked result is
// not.
TEST(DatabaseWrites, TheScanFindsEveryWayOfDroppingAResult) {
    test::TempDir dir;
    dir.write("c/three.cpp",
              "void h() {\n"
              "    static_cast<void>(db::set_a(s));\n"
              "    std::ignore = db::set_b(s);\n"
              "    auto _ = db::set_c(s);\n"
              "    [[maybe_unused]] auto kept = db::set_d(s);\n"
              "    (void)store_->bump_count(id);\n"
              "    (void)in.services.sessions->bump_count(id);\n"
              "    static_cast<void>(sessions.bump_count(id));\n"
              "    auto done = db::set_e(s);\n"
              "    if (!done) return;\n"
              "    core::warn_if_failed(log(), \"x\", store_->bump_count(id));\n"
              "    (void)store_->bump_counter(id);\n"
              "    (void)events->send(e);\n"
              "}\n");
    const auto found = discarded_db_calls(dir.path(), {}, {"bump_count"});
    const std::vector<std::string> expected = {
        "c/three.cpp:2: set_a",      "c/three.cpp:3: set_b",      "c/three.cpp:4: set_c",     "c/three.cpp:5: set_d",
        "c/three.cpp:6: bump_count", "c/three.cpp:7: bump_count", "c/three.cpp:8: bump_count"};
    EXPECT_EQ(found, expected);
}

// The writers' names come from their declarations.
TEST(DatabaseWrites, TheWritersAreReadFromTheirHeaders) {
    test::TempDir dir;
    dir.write("s/store.h",
              "class S {\n"
              "    virtual types::Result<void> set_thing(const std::string& id) = 0;\n"
              "    virtual types::Result<std::optional<std::string>> get_thing(const std::string& id) = 0;\n"
              "    void plain(int x);\n"
              "};\n");
    EXPECT_EQ(result_methods(dir.path(), {"s/store.h"}), (std::vector<std::string>{"get_thing", "set_thing"}));
}

// Each dropped call of core's file writers below root, as "file:line".
std::vector<std::string> discarded_file_writes(const fs::path& root) {
    const std::regex cast(std::string(kDiscard) +
                          R"((?:(?:::)?\s*orvo\s*::\s*)?(?:core\s*::\s*)?(?:write_file_atomic|write_new_file)\s*\()");
    std::vector<std::string> out;
    each_match(root, cast, [&](const std::string& rel, long line, const std::smatch&) {
        out.push_back(rel + ":" + std::to_string(line));
    });
    std::sort(out.begin(), out.end());
    return out;
}

// A file write's result is never dropped either: the writers are
// [[nodiscard]], and a cast to void is found here.
TEST(FileWrites, NoSourceDropsAFileWrite) {
    const auto found = discarded_file_writes(source_root());
    std::string listed;
    for (const auto& f : found) listed += "\n  src/" + f;
    EXPECT_TRUE(found.empty()) << "a file write's result is dropped; return it or log it:" << listed;

    test::TempDir dir;
    dir.write("a/one.cpp",
              "void f() {\n"
              "    (void)core::write_file_atomic(p, t, 0600);\n"
              "    std::ignore = write_new_file(p, t, 0600);\n"
              "    if (auto w = core::write_file_atomic(p, t, 0600); !w) log(w);\n"
              "    (void)core::write_all(fd, t);\n"
              "}\n");
    EXPECT_EQ(discarded_file_writes(dir.path()), (std::vector<std::string>{"a/one.cpp:2", "a/one.cpp:3"}));
}

}  // namespace
}  // namespace orvo::layout
