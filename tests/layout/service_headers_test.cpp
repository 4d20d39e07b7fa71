// A service takes the few objects it needs, never the whole application
// state: no service header, area bundle or run starter header reaches
// server/app_state.h, directly or through the headers it includes, so a
// change to the state rebuilds only the code that assembles or reads it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "layout/include_graph.h"
#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppState = "server/app_state.h";

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

std::string joined(const std::vector<std::string>& nodes) {
    std::string s;
    for (const auto& n : nodes) s += (s.empty() ? "" : " -> ") + n;
    return s;
}

// The headers that must stay off the state: every *_service.h, *_bundle.h
// and *_routes.h (the parts a route group reads) of the server, and the
// header of the one run starter.
std::vector<std::string> narrow_headers(const fs::path& root) {
    std::vector<std::string> out{"server/chat/chat_run.h"};
    for (const auto& entry : fs::recursive_directory_iterator(root / "server")) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_service.h") || name.ends_with("_bundle.h") || name.ends_with("_routes.h")) {
            out.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    return out;
}

TEST(ServiceHeaders, NoneReachesTheApplicationState) {
    const auto headers = narrow_headers(source_root());
    ASSERT_GT(headers.size(), 5u) << "no service headers found below " << source_root();
    for (const auto& header : headers) {
        ASSERT_TRUE(fs::is_regular_file(source_root() / header)) << header;
        auto chain = header_include_chain(source_root(), header, kAppState);
        EXPECT_TRUE(chain.empty()) << "a service header includes the application state: " << joined(chain);
    }
}

// A route group registers from the parts it reads: no handler header of an
// area names the application state or reaches it (the composition of every
// group, api_handlers.h, is the one that takes the state).
TEST(ServiceHeaders, RouteGroupsRegisterFromTheirParts) {
    std::vector<std::string> headers;
    for (const auto& entry : fs::recursive_directory_iterator(source_root() / "server")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.ends_with("_handlers.h") && name != "api_handlers.h")
            headers.push_back(fs::relative(entry.path(), source_root()).generic_string());
    }
    ASSERT_GT(headers.size(), 10u) << "no handler headers found below " << source_root();
    for (const auto& header : headers) {
        EXPECT_TRUE(header_include_chain(source_root(), header, kAppState).empty()) << header;
        EXPECT_EQ(test::read_file(source_root() / header).find("AppState"), std::string::npos)
            << header << " registers from the application state";
    }
}

// The check finds an include two headers deep, and nothing through a source
// file or a header that is not there.
TEST(ServiceHeaders, TheChainFollowsHeadersOnly) {
    test::TempDir dir;
    dir.write("server/app_state.h", "#pragma once\n");
    dir.write("server/a/a_service.h",
              "#include <map>\n#include \"server/a/detail.h\"\n#include \"server/missing.h\"\n");
    dir.write("server/a/detail.h", "#include \"server/app_state.h\"\n");
    dir.write("server/b/b_service.h", "#include \"server/b/b_other.cpp\"\n");
    dir.write("server/b/b_other.cpp", "#include \"server/app_state.h\"\n");
    EXPECT_EQ(joined(header_include_chain(dir.path(), "server/a/a_service.h", kAppState)),
              "server/a/a_service.h -> server/a/detail.h -> server/app_state.h");
    EXPECT_TRUE(header_include_chain(dir.path(), "server/b/b_service.h", kAppState).empty());
}

}  // namespace
}  // namespace orvo::layout
