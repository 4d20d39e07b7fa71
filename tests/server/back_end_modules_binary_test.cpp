// The real program's desktop back ends that live in modules beside it
// (orvo-eds.so, orvo-tracker.so): an idle program maps none of their
// libraries, and one without a usable module answers the organizer with the
// reason and keeps serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "support/env_guard.h"
#include "support/os_call_model.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

std::string mapped_files(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BackEndModules, AnIdleProgramMapsNoneOfTheirLibraries) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    const std::string maps = mapped_files(app.orvo.pid());
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    for (const char* lib : {"libedataserver-", "libecal-", "libebook-", "libcamel-", "libtracker-sparql-",
                            "orvo-eds.so", "orvo-tracker.so"}) {
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped";
    }
    app.ws->close();
    ASSERT_TRUE(app.orvo.stop());
}

// Libraries the program takes on first use rather than linking them: an
// idle program has neither loaded.
TEST(BackEndModules, AnIdleProgramLoadsNoArchiveOrSpreadsheetLibrary) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    const std::string maps = mapped_files(app.orvo.pid());
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    for (const char* lib : {"libarchive.so", "libxlsxwriter.so", "libxml2.so", "libminizip.so"}) {
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped";
    }
    app.ws->close();
    ASSERT_TRUE(app.orvo.stop());
}

TEST(BackEndModules, WithoutAUsableModuleTheOrganizerSaysWhy) {
    const auto original = core::env::get("ORVO_BINARY").value_or("");
    ASSERT_FALSE(original.empty());
    struct Case {
        std::string name;
        std::string module;  // written as orvo-eds.so beside the program; none when empty
        std::string reason;
    };
    for (const auto& c : {Case{"missing", "", "orvo-eds.so is not installed beside the program"},
                          Case{"broken", "not a shared object\n", "orvo-eds.so"}}) {
        SCOPED_TRACE(c.name);
        orvo::test::TempDir t;
        fs::create_directories(t / "bin");
        fs::copy_file(original, t / "bin/orvo");
        fs::permissions(t / "bin/orvo", fs::perms(0755));
        if (!c.module.empty()) std::ofstream(t / "bin/orvo-eds.so") << c.module;
        orvo::test::EnvGuard env;
        env.set("ORVO_BINARY", (t / "bin/orvo").string());
        orvo::test::OsCallProgram app;
        ASSERT_EQ(app.error(), "");
        auto r = orvo::test::run_os_call(*app.ws, "m-" + c.name,
                                         {{"resource", "calendar"}, {"action", "upcoming"}, {"days", 7}});
        const std::string text = r.dump();
        EXPECT_NE(text.find("os(resource: \\\"calendar\\\") is not available: "), std::string::npos) << text;
        EXPECT_NE(text.find("Evolution Data Server support is not available: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_TRUE(app.orvo.running()) << app.orvo.output();
        app.ws->close();
        ASSERT_TRUE(app.orvo.stop());
    }
}

}  // namespace
}  // namespace orvo::server::test
