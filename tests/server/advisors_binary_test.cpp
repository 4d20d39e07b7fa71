// The real program with advisors on disk: start-up makes the advisors folder,
// loads every ADVISOR.md of its sub-folders with the stored advisors (a
// stored advisor winning over a file of its name), and warns about a file
// without a description and leaves it out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/log_capture.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

void write_advisor(const fs::path& folder, const std::string& front) {
    fs::create_directories(folder);
    std::ofstream(folder / "ADVISOR.md") << "---\n" << front << "---\nYou weigh every plan.\n";
}

TEST(AdvisorsBinary, LoadsFilesAndStoredAdvisorsAtStart) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path dir = orvo.home() / "advisors";
    EXPECT_TRUE(fs::is_directory(dir));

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

}  // namespace
}  // namespace orvo::server::test
