// No source under src/ decides on an error by its text: a caller that
// branches on why something failed reads the error's kind. The texts stay
// for the wire and the logs. The few places below judge a text that another
// program wrote (a peer's answer, SQLite's message), where the text is all
// there is, or are listed with the reason they are left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

// Files (below src/) allowed to read an error's text, and why.
const std::map<std::string, std::string> kPeerTexts = {
    {"auth/users.cpp", "SQLite names the violated UNIQUE column only in its message"},
    {"mcp/http_transport.cpp", "an MCP server refuses a session it forgot only in its 400 answer's text"},
    {"voice/realtime_events.cpp", "the realtime peer reports a harmless cancel only in its error's text"},
    {"server/cloud_account/cloud_link.cpp", "the gateway plugin reports a rejected token only in its error's text"},
    // Not a decision: the JSON reader's message is shortened for display.
    {"comm/cloud/cloud_decode.cpp", "drops the quoted value from a reader's message before it is shown"},
    // Not converted yet: every desktop back-end call answers a text, and
    // the time-out is told apart by its own words.
    {"platform/desktop/call_worker.cpp", "the desktop calls' errors are texts throughout"},
};

// The ways of deciding on an error's text: comparing it with a text or a
// text constant, searching it, or testing how it starts or ends; one
// expression, so each file is read once.
const std::regex& pattern() {
    static const std::regex all = [] {
        const char* texts[] = {
            // r.error() == "timed out", r.error() != kPrefix, r.error() == not_found_text(x)
            R"(\.error\(\)\s*(?:==|!=)\s*(?:"|[A-Za-z_][\w:]*(?:_text|_message|_error|_prefix)\b|k[A-Z]\w*\b))",
            // r.error().starts_with(...), .find(...), .substr(...)
            R"(\.error\(\)\s*\.\s*(?:find|rfind|starts_with|ends_with|contains|compare|substr)\s*\()",
            // r.error().message == "...", r.error().text().find(...)
            R"(\.error\(\)\s*\.\s*(?:message|text|detail|reason|what|to_string)(?:\(\))?\s*)"
            R"((?:(?:==|!=)\s*"|\.\s*(?:find|rfind|starts_with|ends_with|contains|compare)\s*\())",
            // a text kept from an error: why.starts_with(...), message.ends_with(...)
            R"(\b(?:err|error|why|reason|message|msg|failure)\s*\.\s*(?:starts_with|ends_with)\s*\()",
            // err == "...", message == kInvalidKey
            R"(\b(?:err|error|why|message|msg)\s*(?:==|!=)\s*(?:"|k[A-Z]\w*\b))",
            // e.message == "...", bad->reason.rfind(...), err.message.find(...)
            R"(\b(?:e|err|error|why|bad|failure)\s*(?:\.|->)\s*(?:message|reason|text|detail)(?:\(\))?\s*)"
            R"((?:(?:==|!=)\s*"|\.\s*(?:find|rfind|starts_with|ends_with|contains)\s*\())",
            // message.find("...") != std::string::npos
            R"(\b(?:err|error|why|reason|message|msg|failure)\s*(?:\.|->)\s*find\s*\(\s*"[^"]*"\s*\)\s*!=\s*)"
            R"(std::string(?:_view)?::npos)",
        };
        std::string any;
        for (const char* t : texts) any += std::string(any.empty() ? "" : "|") + "(?:" + t + ")";
        return std::regex(any);
    }();
    return all;
}

// Every way above contains a comparison or a call of a text search, and
// spans a few lines at most: the expression is tried only on the lines
// around a line holding one of those words (running it over whole files
// took minutes under the sanitizers). A window starts and ends at a line's
// edge, so a match in it is one in the file.
std::vector<std::pair<std::size_t, std::size_t>> candidate_windows(const std::string& text) {
    static constexpr std::string_view words[] = {"==",       "!=",      "find",   "starts_with", "ends_with",
                                                 "contains", "compare", "substr", "npos"};
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    const std::size_t lines = starts.size();
    auto line_end = [&](std::size_t l) { return l + 1 < lines ? starts[l + 1] : text.size(); };
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    for (std::size_t l = 0; l < lines; ++l) {
        const std::string_view line(text.data() + starts[l], line_end(l) - starts[l]);
        if (std::none_of(std::begin(words), std::end(words),
                         [&](std::string_view w) { return line.find(w) != std::string_view::npos; }))
            continue;
        const std::size_t first = l >= 2 ? l - 2 : 0, last = std::min(l + 1, lines - 1);
        if (!windows.empty() && windows.back().second >= starts[first])
            windows.back().second = line_end(last);
        else
            windows.emplace_back(starts[first], line_end(last));
    }
    return windows;
}

// Each place below root that decides on an error's text, as
// "file:line: matched text", leaving out the allowed files.
std::vector<std::string> error_text_branches(const fs::path& root, const std::map<std::string, std::string>& allowed) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        if (rel.find("node_modules") != std::string::npos || allowed.contains(rel)) continue;
        const std::string text = test::read_file(entry.path());
        std::map<long, std::string> found;  // one report per line, in order
        for (const auto& [begin, end] : candidate_windows(text)) {
            for (auto it = std::sregex_iterator(text.begin() + begin, text.begin() + end, pattern());
                 it != std::sregex_iterator(); ++it) {
                const auto at = static_cast<std::ptrdiff_t>(begin) + it->position();
                const long line = 1 + std::count(text.begin(), text.begin() + at, '\n');
                found.emplace(line, it->str());
            }
        }
        for (const auto& [line, what] : found) out.push_back(rel + ":" + std::to_string(line) + ": " + what);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ErrorText, NoSourceBranchesOnAnErrorsText) {
    ASSERT_TRUE(fs::is_directory(source_root())) << source_root();
    for (const auto& [file, why] : kPeerTexts) EXPECT_TRUE(fs::exists(source_root() / file)) << file << ": " << why;
    const auto found = error_text_branches(source_root(), kPeerTexts);
    std::string listed;
    for (const auto& f : found) listed += "\n  src/" + f;
    EXPECT_TRUE(found.empty()) << "a caller decides on an error's text; give the error a kind and branch on it:"
                               << listed;
}

// Each spelling is found; a kind compared, a text built or a JSON member
// looked up is not.
TEST(ErrorText, TheScanFindsEverySpelling) {
    test::TempDir dir;
    dir.write("a/one.cpp",
              "void f() {\n"
              "    if (r.error() == \"timed out\") g();\n"
              "    if (saved.error() == binding_exists_message(b)) g();\n"
              "    if (r.error() != kMismatch) g();\n"
              "    if (removed.error().starts_with(\"Failed\")) g();\n"
              "    auto rest = req.error().substr(16);\n"
              "    if (got.error().text().find(\"x\") != npos) g();\n"
              "    if (why.starts_with(\"encryption failed: \")) g();\n"
              "    if (message.ends_with(\"not found\")) g();\n"
              "    if (err == \"timed out\") g();\n"
              "    if (err.message == \"recursion limit exceeded\") g();\n"
              "    if (bad->reason.rfind(\"not JSON\", 0) == 0) g();\n"
              "    if (message.find(\"Cancellation failed\") != std::string::npos) g();\n"
              "    if (message == kBadHeaderFormat) g();\n"
              "}\n");
    dir.write("b/kinds.cpp",
              "void h() {\n"
              "    if (r.error() == core::RecvError::Closed) g();\n"
              "    if (r.error().is(Kind::TimedOut)) g();\n"
              "    if (r.error().kind == Kind::Exists) g();\n"
              "    auto text = \"fetch failed: \" + r.error().message;\n"
              "    if (auto m = error.find(\"message\"); m != error.end()) g();\n"
              "    if (message.contains(\"id\")) g();\n"
              "    if (reason == \"rate_limit\") g();\n"
              "}\n");
    dir.write("c/peer.cpp", "bool p(const E& e) { return e.message.find(\"gone\") != std::string::npos; }\n");
    const auto found = error_text_branches(dir.path(), {{"c/peer.cpp", "a peer's text"}});
    std::vector<std::string> lines;
    for (const auto& f : found) lines.push_back(f.substr(0, f.find(':', f.find(':') + 1)));
    const std::vector<std::string> expected = {
        "a/one.cpp:10", "a/one.cpp:11", "a/one.cpp:12", "a/one.cpp:13", "a/one.cpp:14", "a/one.cpp:2",
        "a/one.cpp:3",  "a/one.cpp:4",  "a/one.cpp:5",  "a/one.cpp:6",  "a/one.cpp:7",  "a/one.cpp:8",
        "a/one.cpp:9",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace orvo::layout
