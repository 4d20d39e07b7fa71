// src/net is the one folder that includes Boost.Beast, Boost.Asio and
// libcurl: every other folder reaches HTTP, sockets and transfers through
// net's own interfaces, so those libraries' headers, their compile options
// and their parsers' limits are set in one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

// Files outside src/net that may still include one of the libraries, each
// with its reason.
const std::map<std::string, std::string>& allowed() {
    static const std::map<std::string, std::string> files = {};
    return files;
}

// Each include of Beast, Asio or libcurl below root outside net/, as
// "file:line: text".
std::vector<std::string> network_includes(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"](boost/beast|boost/asio|curl/)[^>"]*[>"])");
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".hpp" && ext != ".cpp") continue;
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        if (rel.starts_with("net/")) continue;
        const std::string text = test::read_file(entry.path());
        std::size_t line_no = 1, start = 0;
        while (start < text.size()) {
            const auto end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            if (std::regex_search(line, include)) out.push_back(rel + ":" + std::to_string(line_no) + ": " + line);
            start = end + 1;
            ++line_no;
        }
    }
    return out;
}

TEST(NetworkLibraries, OnlyNetIncludesThem) {
    std::vector<std::string> outside;
    for (const auto& hit : network_includes(source_root())) {
        if (!allowed().contains(hit.substr(0, hit.find(':')))) outside.push_back(hit);
    }
    for (const auto& hit : outside) ADD_FAILURE() << "src/" << hit << ": put this behind an interface of src/net";
}

TEST(NetworkLibraries, EachAllowedFileStillNeedsIt) {
    std::set<std::string> users;
    for (const auto& hit : network_includes(source_root())) users.insert(hit.substr(0, hit.find(':')));
    for (const auto& [file, reason] : allowed())
        EXPECT_TRUE(users.contains(file)) << "src/" << file << " no longer includes them: drop it from the list";
}

TEST(NetworkLibraries, TheScanFindsEachFormAndOnlyOutsideNet) {
    test::TempDir dir;
    dir.write("comm/a.cpp", "#include <boost/beast/http/parser.hpp>\n#include <string>\n");
    dir.write("comm/b.h", "  #  include <boost/asio/buffer.hpp>\n// #include <curl/curl.h>\n");
    dir.write("vm/c.cpp", "#include <vector>\n#include \"curl/curl.h\"\n");
    dir.write("net/d.cpp", "#include <boost/beast/core.hpp>\n#include <curl/curl.h>\n");
    dir.write("tools/e.cpp", "#include \"boost_helpers.h\"\n#include <boost/json.hpp>\n");
    auto hits = network_includes(dir.path());
    std::sort(hits.begin(), hits.end());
    const std::vector<std::string> want = {
        "comm/a.cpp:1: #include <boost/beast/http/parser.hpp>",
        "comm/b.h:1:   #  include <boost/asio/buffer.hpp>",
        "vm/c.cpp:2: #include \"curl/curl.h\"",
    };
    EXPECT_EQ(hits, want);
}

}  // namespace
}  // namespace orvo::layout
