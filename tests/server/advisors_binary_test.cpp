// The real program with advisors on disk: start-up makes the advisors folder,
// loads every ADVISOR.md of its sub-folders with the stored advisors (a
// stored advisor winning over a file of its name), and warns about a file
// without a description and leaves it out; while it runs, an edited
// ADVISOR.md gives one reload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string log_of(const orvo::test::OrvoProcess& orvo) {
    return orvo::test::read_file(orvo.home() / "logs" / "orvo.log");
}

// Waits until the program's log holds `what` `times` times.
bool logged_eventually(const orvo::test::OrvoProcess& orvo, const std::string& what, std::size_t times) {
    return orvo::test::eventually([&] { return orvo::test::LogCapture::count(log_of(orvo), what) >= times; }, 30s,
                                  50ms);
}

void write_advisor(const fs::path& folder, const std::string& front) {
    fs::create_directories(folder);
    std::ofstream(folder / "ADVISOR.md") << "---\n" << front << "---\nYou weigh every plan.\n";
}

TEST(AdvisorsBinary, LoadsFilesAndStoredAdvisorsAtStart) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path dir = orvo.home() / "advisors";
    EXPECT_TRUE(fs::is_directory(dir));
    // Written while the program is down, so only the second start sees them
    // (a running program would reload them itself, and warn once more).
    ASSERT_TRUE(orvo.stop());

    write_advisor(dir / "x", "name: reviewer\nrole: critic\ndescription: Reads the diff\n");
    write_advisor(dir / "y", "name: skeptic\nrole: file critic\ndescription: A file of a stored name\n");
    write_advisor(dir / "z", "name: silent\nrole: critic\n");
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    ASSERT_TRUE(orvo.stop());

    const std::string log = orvo::test::read_file(orvo.home() / "logs" / "orvo.log");
    // The first start: the five stored advisors.
    EXPECT_EQ(orvo::test::LogCapture::count(log, "loaded advisors count=5"), 1u) << log;
    // The second: those five (skeptic once, as stored) and the reviewer.
    EXPECT_EQ(orvo::test::LogCapture::count(log, "loaded advisors count=6"), 1u) << log;
    EXPECT_EQ(orvo::test::LogCapture::count(log, "failed to parse ADVISOR.md"), 1u) << log;
    EXPECT_NE(log.find("missing field `description`"), std::string::npos) << log;
    EXPECT_NE(log.find((dir / "z" / "ADVISOR.md").string()), std::string::npos) << log;
}

TEST(AdvisorsBinary, AnEditWhileRunningGivesOneReload) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path dir = orvo.home() / "advisors";
    const std::string reloaded = "reloaded advisors after filesystem change";

    // A new file in a new folder, as an editor saves it: written under
    // another name and renamed into place, then touched again.
    fs::create_directories(dir / "x");
    std::ofstream(dir / "x" / "ADVISOR.md.tmp") << "---\nname: reviewer\nrole: critic\ndescription: d\n---\nBody\n";
    fs::rename(dir / "x" / "ADVISOR.md.tmp", dir / "x" / "ADVISOR.md");
    std::ofstream(dir / "x" / "ADVISOR.md", std::ios::app) << "More.\n";
    ASSERT_TRUE(logged_eventually(orvo, reloaded + " count=6", 1)) << log_of(orvo);

    // A second advisor later: its own reload, with the new count.
    write_advisor(dir / "y", "name: auditor\nrole: critic\ndescription: d\n");
    ASSERT_TRUE(logged_eventually(orvo, reloaded + " count=7", 1)) << log_of(orvo);
    ASSERT_TRUE(orvo.stop());
    const std::string log = log_of(orvo);
    EXPECT_EQ(orvo::test::LogCapture::count(log, reloaded + " count=6"), 1u) << log;
    EXPECT_EQ(orvo::test::LogCapture::count(log, reloaded), 2u) << log;
}

}  // namespace
}  // namespace orvo::server::test
