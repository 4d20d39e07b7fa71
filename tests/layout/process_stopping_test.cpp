// Nothing in the project stops processes by their name: none of the
// commands that kill by a name or pattern, and no kill of the ids a name
// search printed. A test, bench or script stops only the processes it
// started, by their id or process group; a name also matches the programs
// of other test runs and of the user beside it. Documentation (.md) may
// still name the commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

// The written forms of stopping by name. Each word is split by a group so
// that this file does not hold what it looks for.
const std::regex& by_name() {
    static const std::regex re(R"(\bp(?:k)ill\b|\bkill(?:a)ll\b|\bkill\b[^\n|;&]*(?:\$\(|`)\s*p(?:g)rep\b)");
    return re;
}

// Each tracked file's lines that stop processes by name, as "file:line: text".
std::vector<std::string> stops_by_name(const fs::path& root, const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& rel : files) {
        if (fs::path(rel).extension() == ".md") continue;
        const std::string text = test::read_file(root / rel);
        // Every form holds "kill"; only such lines go through the expression.
        if (text.find('\0') != std::string::npos || text.find("kill") == std::string::npos) continue;
        std::size_t line_no = 1, start = 0;
        while (start <= text.size()) {
            const auto end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            if (line.find("kill") != std::string::npos && std::regex_search(line, by_name())) out.push_back(rel + ":" + std::to_string(line_no) + ": " + line);
            start = end + 1;
            ++line_no;
        }
    }
    return out;
}

TEST(ProcessStopping, TheMatcherFindsEachFormOfStoppingByName) {
    test::TempDir dir;
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string("p") + "kill -f orvo", true},
        {std::string("  kill") + "all qemu-system-x86_64", true},
        {std::string("kill -9 $(p") + "grep -f chromium)", true},
        {std::string("kill `p") + "grep orvo`", true},
        {std::string("execSync('p") + "kill -f node')", true},
        {"kill \"$pid\"", false},
        {"kill -TERM -- -\"$pgid\"", false},
        {std::string("p") + "grep -x app  # whether it runs", false},
        {"ripgrep (rg) not found", false},
    };
    std::vector<std::string> files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        files.push_back("f" + std::to_string(i) + ".sh");
        dir.write(files.back(), cases[i].first + "\n");
    }
    dir.write("notes.md", std::string("never p") + "kill\n");
    files.push_back("notes.md");
    const auto found = stops_by_name(dir.path(), files);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bool hit = std::any_of(found.begin(), found.end(),
                                     [&](const std::string& f) { return f.starts_with(files[i] + ":1:"); });
        EXPECT_EQ(hit, cases[i].second) << cases[i].first;
    }
    EXPECT_EQ(found.size(), 5u);
}

TEST(ProcessStopping, NoTrackedFileStopsProcessesByName) {
    const fs::path root = ORVO_SOURCE_DIR;
    core::ProcessOptions opts;
    opts.program = "git";
    opts.args = {"-C", root.string(), "ls-files", "-z"};
    opts.max_output_bytes = std::size_t{64} << 20;
    auto listed = core::run_process(opts);
    if (!listed || !listed->exited_ok()) GTEST_SKIP() << "the source tree is not a git work tree (git ls-files failed)";
    std::vector<std::string> files;
    const std::string& all = listed->stdout_text;
    for (std::size_t start = 0; start < all.size();) {
        const auto end = all.find('\0', start);
        files.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_FALSE(files.empty());
    const auto found = stops_by_name(root, files);
    std::string report;
    for (const auto& f : found) report += f + "\n";
    EXPECT_TRUE(found.empty()) << "stop the processes a file started by id or process group instead:\n" << report;
}

}  // namespace
}  // namespace orvo::layout
