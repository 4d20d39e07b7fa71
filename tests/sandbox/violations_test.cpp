/*
 * Follows a sandbox denial from a log line to a stored record. A line is parsed and filtered by
 * ignore rules, and the resulting violation goes into a bounded store that tells its listeners; a
 * reader thread does the same for lines arriving on a pipe. A tag made from the command "npm
 * install" is shared by the tests, so that a record can be traced back to the command that caused
 * it.
 */
#include "sandbox/violations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>

#include "sandbox/log_tag.h"

namespace sandbox = orvo::sandbox;

namespace {

const std::string kTag = sandbox::make_log_tag("npm install");

TEST(ViolationLine, ReadsDenials) {
    struct Case {
        std::string line;
        bool recorded;
        std::string text;
        std::optional<std::string> command;
    };
    // A line needs both the "Sandbox:" marker and a denial to be recorded, and mDNSResponder is
    // dropped even with a tag. The kept text starts after the marker and its blanks, so the three
    // blanks before node(9) are gone. A tag that does not decode still leaves a record, only
    // without a command.
    const Case cases[] = {
        {"Sandbox: bash(3) deny(1) file-write-create /etc/x " + kTag, true,
         "bash(3) deny(1) file-write-create /etc/x " + kTag, "npm install"},
        {"kernel: Sandbox: allow something", false, "", std::nullopt},
        {"no marker deny(1)", false, "", std::nullopt},
        {"Sandbox: mDNSResponder(1) deny(1) network " + kTag, false, "", std::nullopt},
        {"Sandbox:   node(9) deny(1) file-read-data /x", true, "node(9) deny(1) file-read-data /x", std::nullopt},
        {"Sandbox: x deny CMD64_!!!_END_y", true, "x deny CMD64_!!!_END_y", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = sandbox::parse_violation_line(c.line, {});
        ASSERT_EQ(v.has_value(), c.recorded) << c.line;
        if (!v) continue;
        EXPECT_EQ(v->line, c.text);
        EXPECT_EQ(v->command, c.command);
    }
    // The undecodable tag stays available in its raw form: the characters between CMD64_ and _END,
    // although the decoded command is empty.
    auto bad = sandbox::parse_violation_line("Sandbox: x deny CMD64_!!!_END_y", {});
    EXPECT_EQ(bad->encoded_command, "!!!");
}

TEST(ViolationLine, IgnoreRulesApplyToTaggedLinesOnly) {
    // The "*" paths count for both tagged commands, the "npm" paths only for a command that
    // matches that key: "npm install" loses its /npm-only line, "cargo build" keeps it.
    const auto rules = sandbox::prepare_ignore_rules(
        std::map<std::string, std::vector<std::string>>{{"*", {"/ignored"}}, {"npm", {"/npm-only"}}});
    EXPECT_FALSE(sandbox::parse_violation_line("Sandbox: a deny(1) w /ignored " + kTag, rules));
    EXPECT_TRUE(sandbox::parse_violation_line("Sandbox: a deny(1) w /ignored", rules));
    EXPECT_FALSE(sandbox::parse_violation_line("Sandbox: a deny(1) w /npm-only " + kTag, rules));
    const std::string other = sandbox::make_log_tag("cargo build");
    EXPECT_TRUE(sandbox::parse_violation_line("Sandbox: a deny(1) w /npm-only " + other, rules));
}

TEST(ViolationStore, KeepsTheNewestHundred) {
    sandbox::SandboxViolationStore store;
    std::size_t last_seen = 0;
    // A listener is handed the whole kept list, not just the new record, so its size stops growing
    // at the limit.
    store.add_listener([&](const std::vector<sandbox::SandboxViolation>& all) { last_seen = all.size(); });
    // One more than the store holds: v0 falls out and v1 to v100 stay, while the total still
    // counts 101. The key "k" goes to odd numbers, 1 to 99, which makes 50; v0 had none, so its
    // loss does not change that.
    for (int i = 0; i < 101; ++i) {
        store.record(
            {"v" + std::to_string(i), std::nullopt, i % 2 ? std::optional<std::string>("k") : std::nullopt, {}});
    }
    const auto all = store.all();
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front().line, "v1");
    EXPECT_EQ(store.total_count(), 101u);
    EXPECT_EQ(last_seen, 100u);
    EXPECT_EQ(store.for_encoded_command("k").size(), 50u);
}

TEST(ViolationReader, ReadsLinesFromAPipe) {
    auto store = std::make_shared<sandbox::SandboxViolationStore>();
    std::mutex mu;
    std::condition_variable cv;
    std::size_t count = 0;
    store->add_listener([&](const std::vector<sandbox::SandboxViolation>& all) {
        // The listener runs on the reader's thread, so the count is shared under the lock.
        std::lock_guard lk(mu);
        count = all.size();
        cv.notify_all();
    });
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread reader = sandbox::start_violation_reader(fds[0], store, {});
    // Covers a CRLF ending, which must not reach the stored text, a noise line, and the byte 0xff,
    // which is not valid UTF-8. The denial after that byte must not be read: a third record would
    // make the count 3 and the wait below would fail.
    const std::string data = "Sandbox: a(1) deny(1) w /x " + kTag + "\r\nnoise\nSandbox: b(2) deny(1) w /y " + kTag +
                             "\n\xff\nSandbox: c(3) deny(1) w /z\n";
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    // The line that is not UTF-8 ends the reader.
    reader.join();
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return count == 2; }));
    lk.unlock();
    const auto found = store->for_encoded_command(sandbox::encode_command("npm install"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, "a(1) deny(1) w /x " + kTag);
}

// Told to stop, the reader still takes in what was written before: a
// command that ended at once loses none of its reports.
TEST(ViolationReader, ReadsWhatWasWrittenBeforeItIsStopped) {
    auto store = std::make_shared<sandbox::SandboxViolationStore>();
    int fds[2], stop[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const std::string data = "Sandbox: a(1) deny(1) w /x " + kTag + "\nSandbox: b(2) deny(1) w /y " + kTag + "\n";
    // Both writes come before the reader starts, so it finds the reports and the stop waiting
    // together. A reader that acted on the stop first would lose both lines.
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    // The writer stays open: the reader ends on the stop, not at the end.
    std::thread reader = sandbox::start_violation_reader(fds[0], store, {}, stop[0]);
    reader.join();
    EXPECT_EQ(store->for_encoded_command(sandbox::encode_command("npm install")).size(), 2u);
    for (int fd : {fds[1], stop[0], stop[1]}) ::close(fd);
}

}  // namespace
