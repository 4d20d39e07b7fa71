// The source tree's layers point one way: no folder includes a folder that
// includes it back, and no two files include each other, directly or round
// a longer loop.

#include "layout/include_graph.h"

#include <gtest/gtest.h>


#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& nodes) {
    std::string s;
    for (const auto& n : nodes) s += (s.empty() ? "" : " -> ") + n;
    return s;
}

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

TEST(IncludeGraph, TopFoldersDependOneWay) {
    auto g = read_include_graph(source_root());
    ASSERT_FALSE(g.top_folders.empty()) << "no sources found below " << source_root();
    auto cycle = find_cycle(g.top_folders);
    EXPECT_TRUE(cycle.empty()) << "folders include each other: " << joined(cycle);
}

// Each library's CMake list names exactly the folders its files include, so
// the declared graph is the real one.
TEST(IncludeGraph, LibrariesDeclareWhatTheyInclude) {
    const auto g = read_include_graph(source_root());
    const auto declared = declared_folder_deps(source_root());
    ASSERT_FALSE(declared.empty());
    for (const auto& [folder, deps] : declared) {
        auto used = g.top_folders.contains(folder) ? g.top_folders.at(folder) : std::set<std::string>{};
        EXPECT_EQ(joined({deps.begin(), deps.end()}), joined({used.begin(), used.end()}))
            << "src/" << folder << "/CMakeLists.txt declares the first list; its files include the second";
    }
}

TEST(IncludeGraph, FoldersAndSubfoldersDependOneWay) {
    auto cycle = find_cycle(read_include_graph(source_root()).folders);
    EXPECT_TRUE(cycle.empty()) << "folders include each other: " << joined(cycle);
}

TEST(IncludeGraph, NoFilesIncludeEachOther) {
    auto cycle = find_cycle(read_include_graph(source_root()).files);
    EXPECT_TRUE(cycle.empty()) << "files include each other: " << joined(cycle);
}

// The check itself finds what it is for: a loop through three files of two
// folders, while a header and its own source, library headers and a file
// including itself are not loops.
TEST(IncludeGraph, FindsALoopAndOnlyALoop) {
    test::TempDir dir;
    dir.write("a/one.h", "#include <vector>\n#include \"b/two.h\"\n");
    dir.write("a/one.cpp", "#include \"a/one.h\"\n#include \"a/one.cpp\"\n");
    dir.write("b/two.h", "#include \"b/three.h\"\n#include \"nowhere/else.h\"\n");
    dir.write("b/three.h", "  #  include \"a/one.h\"\n");
    auto g = read_include_graph(dir.path());
    EXPECT_EQ(joined(find_cycle(g.files)), "a/one -> b/two -> b/three -> a/one");
    EXPECT_EQ(joined(find_cycle(g.top_folders)), "a -> b -> a");

    dir.write("b/three.h", "// #include \"a/one.h\" is not here any more\n");
    g = read_include_graph(dir.path());
    EXPECT_TRUE(find_cycle(g.files).empty());
    EXPECT_TRUE(find_cycle(g.top_folders).empty());
}

// A source that includes a detail header built on its own header is no loop;
// two sources that each include the other's header are.
TEST(IncludeGraph, ADetailHeaderIsPartOfItsModule) {
    test::TempDir dir;
    dir.write("n/server.h", "");
    dir.write("n/server_core.h", "#include \"n/server.h\"\n");
    dir.write("n/server.cpp", "#include \"n/server.h\"\n#include \"n/server_core.h\"\n");
    EXPECT_TRUE(find_cycle(read_include_graph(dir.path()).files).empty());

    dir.write("n/compact.h", "");
    dir.write("n/compact.cpp", "#include \"n/compact.h\"\n#include \"n/sessions.h\"\n");
    dir.write("n/sessions.h", "");
    dir.write("n/sessions.cpp", "#include \"n/sessions.h\"\n#include \"n/compact.h\"\n");
    EXPECT_EQ(joined(find_cycle(read_include_graph(dir.path()).files)), "n/compact -> n/sessions -> n/compact");
}

// A folder that assembles what its subfolder builds on its own base types is
// one concept; two sibling subfolders that include each other are not.
TEST(IncludeGraph, ASubfolderMayBuildOnItsFolder) {
    test::TempDir dir;
    dir.write("c/base.h", "");
    dir.write("c/sub/impl.h", "#include \"c/base.h\"\n");
    dir.write("c/assembly.cpp", "#include \"c/sub/impl.h\"\n");
    EXPECT_TRUE(find_cycle(read_include_graph(dir.path()).folders).empty());

    dir.write("c/other/peer.h", "#include \"c/sub/impl.h\"\n");
    dir.write("c/sub/uses_peer.cpp", "#include \"c/other/peer.h\"\n");
    EXPECT_EQ(joined(find_cycle(read_include_graph(dir.path()).folders)), "c/other -> c/sub -> c/other");
}

}  // namespace
}  // namespace orvo::layout
