// The agents-folder watcher over real folders and real inotify: which
// events concern agents, reloads of what is written, kept or removed, the
// notifications on the agent-change channel, a root deleted and made
// again, and a channel nobody reads.
#include "agent/definitions/agents_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_folder.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvo::test::AgentFolder;
using orvo::test::eventually;
using platform::FsEvent;
using platform::FsEventKind;

// Runs the agents watcher against temporary folders and checks what reaches the loader and the
// notification channel. The first tests take concerns_agents alone, with hand-made events and then
// with events recorded from the platform watcher. The fixture then joins a loader, a watcher and a
// channel: a test changes files, waits until the loader shows the result, and reads the
// notification where it matters. Agents that should count as already known must be loaded before
// start(), or their first load would be taken for a change. Reloads happen in the background, so
// their results are polled for with eventually().
TEST(ConcernsAgents, KindsNamesAndNewFoldersInARoot) {
    orvo::test::TempDir tmp;
    const fs::path user = tmp / "user";
    const fs::path installed = tmp / "installed";
    fs::create_directories(user / "x" / "deep");
    fs::create_directories(installed / "pack");
    std::ofstream(user / "plain") << "p";
    struct Case {
        const char* what;
        FsEvent event;
        bool concerns;
    };
    // AGENT.md matches in any letter case, the other names only as written. Folders count just as
    // direct children of a root. A created folder must also exist on disk, as the "gone" case
    // shows, whereas a removed one can no longer be looked up, so there the event's own folder
    // flag decides. One matching path is enough for an event with several.
    const Case cases[] = {
        {"AGENT.md", {FsEventKind::Modify, {user / "x" / "AGENT.md"}}, true},
        {"agent.md, any case, any depth", {FsEventKind::Create, {installed / "a" / "b" / "c" / "Agent.Md"}}, true},
        {"removed AGENT.md", {FsEventKind::Remove, {user / "x" / "AGENT.md"}}, true},
        {"theme.css", {FsEventKind::Modify, {user / "x" / "theme.css"}}, true},
        {"agent.json", {FsEventKind::Modify, {user / "x" / "agent.json"}}, true},
        {"manifest.json", {FsEventKind::Modify, {user / "x" / "manifest.json"}}, true},
        {"a package", {FsEventKind::Create, {installed / "pack" / "w.qapp"}}, true},
        {"Agent.JSON", {FsEventKind::Modify, {user / "x" / "Agent.JSON"}}, false},
        {"Theme.css", {FsEventKind::Modify, {user / "x" / "Theme.css"}}, false},
        {"README.md", {FsEventKind::Modify, {user / "x" / "README.md"}}, false},
        {"W.QAPP", {FsEventKind::Create, {installed / "pack" / "W.QAPP"}}, false},
        {"bare .qapp is a name of four", {FsEventKind::Create, {user / "x" / "qapp"}}, false},
        {"access to AGENT.md", {FsEventKind::Access, {user / "x" / "AGENT.md"}}, false},
        {"other on AGENT.md", {FsEventKind::Other, {user / "x" / "AGENT.md"}}, false},
        {"any on AGENT.md", {FsEventKind::Any, {user / "x" / "AGENT.md"}}, false},
        {"no paths", {FsEventKind::Create, {}}, false},
        {"new folder in the user root", {FsEventKind::Create, {user / "x"}, true}, true},
        {"new folder in the installed root", {FsEventKind::Create, {installed / "pack"}, true}, true},
        {"new folder two levels down", {FsEventKind::Create, {user / "x" / "deep"}, true}, false},
        {"new plain file in the root", {FsEventKind::Create, {user / "plain"}}, false},
        {"a create of a folder that is not there", {FsEventKind::Create, {user / "gone"}, true}, false},
        {"a modify of a folder in the root", {FsEventKind::Modify, {user / "x"}, true}, false},
        {"a folder taken out of the root", {FsEventKind::Remove, {user / "gone"}, true}, true},
        {"a file taken out of the root", {FsEventKind::Remove, {user / "plain"}, false}, false},
        {"a folder taken out two levels down", {FsEventKind::Remove, {user / "x" / "deep"}, true}, false},
        {"the second path decides", {FsEventKind::Modify, {user / "x" / "notes", user / "x" / "AGENT.md"}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(concerns_agents(c.event, user, installed), c.concerns) << c.what;
}

// What the platform watcher really reports for changes that concern no
// agent: none passes, up to a marker written after them.
TEST(ConcernsAgents, NothingTheWatcherReportsForOtherFilesPasses) {
    orvo::test::TempDir tmp;
    const fs::path user = tmp / "user";
    // Written before the watcher starts, so that the creation of this AGENT.md, which would
    // concern agents, is not among the recorded events.
    AgentFolder(user / "x").front_matter("name: X").write();
    // Guards seen, which the watcher's callback fills while the test reads it.
    std::mutex mu;
    std::vector<FsEvent> seen;
    // The message can hold other things than an event; those are skipped.
    auto w = platform::RecursiveWatcher::start(user, [&](platform::FsWatchMessage m) {
        if (auto* e = std::get_if<FsEvent>(&m)) {
            std::lock_guard lk(mu);
            seen.push_back(*e);
        }
    });
    ASSERT_TRUE(w) << w.error().message();
    std::ofstream(user / "x" / "README.md") << "readme";
    std::ofstream(user / "x" / "Agent.JSON") << "{}";
    // Both folders lie below x, not directly in the root, so neither their creation nor their
    // removal below may count.
    fs::create_directories(user / "x" / "sub" / "deeper");
    std::ofstream(user / "x" / "sub" / "notes.txt") << "n";
    fs::remove_all(user / "x" / "sub");
    // Must stay the last change: once its event has arrived, those of the earlier changes are
    // expected to be in seen already.
    std::ofstream(user / "x" / "marker") << "m";
    // Takes the lock anew on each try and lets it go in between, so that the callback can go on
    // adding events while the test waits.
    auto marker_seen = [&] {
        std::lock_guard lk(mu);
        for (const auto& e : seen)
            for (const auto& p : e.paths)
                if (p.filename() == "marker") return true;
        return false;
    };
    ASSERT_TRUE(eventually(marker_seen));
    (*w)->stop();
    std::lock_guard lk(mu);
    for (const auto& e : seen) {
        // The event is judged as a whole; going through its paths serves to name them when the
        // check fails.
        for (const auto& p : e.paths)
            EXPECT_FALSE(concerns_agents(e, user, tmp / "installed"))
                << platform::fs_event_kind_name(e.kind) << " " << p;
    }
}

// Sets up both roots and a loader that has already read them, but leaves starting the watcher to
// the test, so that a test can first add agents or remove a root. Staging and trash folders lie
// under the same temporary folder but outside the roots, which lets a rename move a whole agent
// folder in or out in one step.
class AgentsWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(user());
        fs::create_directories(installed());
        // The loader takes the installed root first and the user root second, the reverse of
        // concerns_agents. Both are paths, so a swap would still compile.
        loader_ = std::make_shared<AgentLoader>(installed(), user());
        loader_->set_builtin(builtin_agents());
        loader_->load_agents_from_filesystem();
    }
    // Stops the watcher while the loader and the folders still exist. The pointer is null if the
    // test never got as far as starting one.
    void TearDown() override {
        if (watcher_) watcher_->stop();
    }
    fs::path user() const { return dir_ / "user" / "agents"; }
    fs::path installed() const { return dir_ / "orvo" / "agents"; }
    // Starts the watcher; with `listen`, keeps the channel's receiving end.
    void start(bool listen = true) {
        // The capacity of 32 matters to the test without a receiver, which makes 40 changes to
        // exceed it.
        auto [tx, rx] = core::channel<AgentFsEvent>(32);
        // Without listen, rx is destroyed when this function returns, leaving the watcher with a
        // channel that has no receiver. A second start() replaces the receiver of the first.
        if (listen) rx_.emplace(std::move(rx));
        watcher_ = start_agents_watcher(loader_, std::move(tx));
        // In a helper, a failed ASSERT returns from the helper only; the calling test carries on.
        ASSERT_TRUE(watcher_);
    }
    // An agent that is not loaded gives nullopt, which equals no text, so polling for a
    // description simply goes on until the agent appears.
    std::optional<std::string> description_of(const std::string& name) const {
        auto a = loader_->get_loaded_agent(name);
        if (!a) return std::nullopt;
        return a->def.description;
    }
    // The next notification, waiting for it.
    std::optional<AgentFsEvent> next_change() {
        // Needs a start() that listens, since rx_ is empty otherwise. The wait is bounded, so a
        // missing notification fails the test instead of hanging it.
        auto r = rx_->recv_for(30s);
        if (!r) return std::nullopt;
        return std::move(*r);
    }
    // A folder written outside the roots, then moved into `root`.
    void move_in(const fs::path& root, const std::string& name, const std::string& front) {
        // The rename makes the finished folder appear at once, so a reload cannot meet a
        // half-written AGENT.md. The target root must already exist.
        AgentFolder(dir_ / "staging" / name).front_matter(front).write();
        fs::rename(dir_ / "staging" / name, root / name);
    }

    // Declared first and so destroyed last, after the watcher and the loader that use its folders.
    orvo::test::TempDir dir_;
    std::shared_ptr<AgentLoader> loader_;
    std::unique_ptr<AgentsWatcher> watcher_;
    std::optional<core::Receiver<AgentFsEvent>> rx_;
};

TEST_F(AgentsWatcherTest, AFolderMovedInIsLoadedAndAnnouncedThenItsRemovalToo) {
    start();
    move_in(user(), "scout", "name: Scout\ndescription: finds");
    ASSERT_TRUE(eventually([&] { return description_of("scout") == "finds"; }));
    auto added = next_change();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->kind, AgentFsEvent::Kind::Added);
    EXPECT_EQ(added->key, "scout");
    EXPECT_EQ(added->agent.def.name, "Scout");

    fs::remove_all(user() / "scout");
    ASSERT_TRUE(eventually([&] { return !loader_->get_loaded_agent("scout"); }));
    auto removed = next_change();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->kind, AgentFsEvent::Kind::Removed);
    EXPECT_EQ(removed->key, "scout");
    // A removal still carries the agent as it was last loaded, though its files are gone by then.
    EXPECT_EQ(removed->agent.def.description, "finds");
}

// Moving a folder out (to a trash folder, say) reports no file of it, only
// the folder: that is enough.
TEST_F(AgentsWatcherTest, AFolderMovedOutLeaves) {
    AgentFolder(user() / "tossed").front_matter("name: Tossed").write();
    // Makes the agent known before watching starts, so that the first notification is its removal
    // and not an addition.
    loader_->load_agents_from_filesystem();
    start();
    fs::create_directories(dir_ / "trash");
    fs::rename(user() / "tossed", dir_ / "trash" / "tossed");
    ASSERT_TRUE(eventually([&] { return !loader_->get_loaded_agent("tossed"); }));
    auto removed = next_change();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->kind, AgentFsEvent::Kind::Removed);
    EXPECT_EQ(removed->key, "tossed");
}

TEST_F(AgentsWatcherTest, TheLastOfQuickSavesIsTheOneLoaded) {
    AgentFolder(user() / "w").front_matter("name: W\ndescription: zero").write();
    loader_->load_agents_from_filesystem();
    start();
    for (const char* d : {"one", "two", "three"}) {
        AgentFolder(user() / "w").front_matter(std::string("name: W\ndescription: ") + d).write();
        // Spreads the saves out so that a later one can arrive while an earlier one is still being
        // handled. Whether "one" or "two" is ever loaded is left open; only "three" has to remain.
        std::this_thread::sleep_for(300ms);  // the gap between two saves
    }
    EXPECT_TRUE(eventually([&] { return description_of("w") == "three"; })) << description_of("w").value_or("-");
}

TEST_F(AgentsWatcherTest, ABrokenEditKeepsTheLastGoodAgentUntilItsAgentMdGoes) {
    orvo::test::LogCapture logs;
    AgentFolder(user() / "k").front_matter("name: Keeper\ndescription: good").write();
    loader_->load_agents_from_filesystem();
    start();
    // The bracket opens a YAML list that is never closed, so the front matter cannot be parsed.
    AgentFolder(user() / "k").front_matter("name: [unclosed").write();
    // A failed reload changes nothing in the loader, so the log is the sign to wait for. Checking
    // the old description earlier could pass before the broken file had even been read.
    ASSERT_TRUE(eventually([&] {
        return logs.text().find("failed to reload agent; keeping its last good version") != std::string::npos;
    }));
    // One copy is searched and cut, since the log may grow between two calls to text().
    const std::string text = logs.text();
    // Cuts away what comes before the message, so that path= and error= must be found after it.
    const auto line = text.substr(text.find("failed to reload agent; keeping its last good version"));
    EXPECT_NE(line.find("path=" + (user() / "k").string()), std::string::npos) << line;
    EXPECT_NE(line.find("error="), std::string::npos) << line;
    EXPECT_EQ(description_of("keeper"), "good");

    // Mended: loaded again, and the only notification is that update.
    AgentFolder(user() / "k").front_matter("name: Keeper\ndescription: better").write();
    ASSERT_TRUE(eventually([&] { return description_of("keeper") == "better"; }));
    auto updated = next_change();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->kind, AgentFsEvent::Kind::Updated);
    EXPECT_EQ(updated->agent.def.description, "better");

    // The folder k stays; losing AGENT.md is enough to remove the agent, unlike an AGENT.md that
    // is there but does not parse.
    fs::remove(user() / "k" / "AGENT.md");
    ASSERT_TRUE(eventually([&] { return !loader_->get_loaded_agent("keeper"); }));
    auto removed = next_change();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->kind, AgentFsEvent::Kind::Removed);
}

TEST_F(AgentsWatcherTest, ARenameInTheFrontMatterIsOneUpdate) {
    AgentFolder(user() / "r").front_matter("name: Before").write();
    loader_->load_agents_from_filesystem();
    start();
    AgentFolder(user() / "r").front_matter("name: After").write();
    ASSERT_TRUE(eventually([&] { return loader_->get_loaded_agent("after").has_value(); }));
    auto change = next_change();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, AgentFsEvent::Kind::Updated);
    // The key follows the name in the front matter, in lower case, and not the folder: folder r
    // with the name After gives "after".
    EXPECT_EQ(change->key, "after");
    EXPECT_FALSE(loader_->get_loaded_agent("before"));
    // Nothing else was sent for it.
    EXPECT_FALSE(rx_->try_recv());
}

TEST_F(AgentsWatcherTest, InstalledPackagesAreFoundAtAnyDepth) {
    start();
    AgentFolder(dir_ / "staging" / "vendor" / "deep" / "pack").front_matter("name: Deep").write();
    // Only vendor is moved, and it is a direct child of the root. The agent sits two folders
    // further down, so the reload has to search below the new folder to find it.
    fs::rename(dir_ / "staging" / "vendor", installed() / "vendor");
    ASSERT_TRUE(eventually([&] { return loader_->get_loaded_agent("deep").has_value(); }));
    // An agent's origin is kept with it: this one came from the installed root.
    EXPECT_FALSE(loader_->get_loaded_agent("deep")->from_user_folder);
}

// An agent written while no watcher ran is loaded by the next reload, and a
// new empty folder in the root is one.
TEST_F(AgentsWatcherTest, ANewEmptyFolderInTheRootReloads) {
    start();
    // With the watcher stopped, the write of quiet goes unreported, so the later folder creation
    // is what has to bring it in.
    watcher_->stop();
    AgentFolder(user() / "quiet").front_matter("name: Quiet").write();
    start();
    fs::create_directories(user() / "fresh");
    EXPECT_TRUE(eventually([&] { return loader_->get_loaded_agent("quiet").has_value(); }));
}

TEST_F(AgentsWatcherTest, ARootDeletedAndMadeAgainIsWatchedAgain) {
    AgentFolder(user() / "old").front_matter("name: Old").write();
    loader_->load_agents_from_filesystem();
    start();
    fs::remove_all(user());
    // Waits until the deletion has taken effect before the root is made again, so that the two are
    // not seen as one change.
    ASSERT_TRUE(eventually([&] { return !loader_->get_loaded_agent("old"); }));
    fs::create_directories(user());
    // The move can come before the new root is being watched; the agent has to be found either
    // way.
    move_in(user(), "back", "name: Back\ndescription: one");
    ASSERT_TRUE(eventually([&] { return description_of("back") == "one"; }));
    // Changes inside the new root are seen too.
    AgentFolder(user() / "back").front_matter("name: Back\ndescription: two").write();
    EXPECT_TRUE(eventually([&] { return description_of("back") == "two"; }));
}

TEST_F(AgentsWatcherTest, ARootMissingAtTheStartIsWatchedOnceItIsThere) {
    // Must come before start(), so that the watcher begins with one root absent.
    fs::remove_all(installed());
    start();
    fs::create_directories(installed().parent_path());
    AgentFolder(dir_ / "staging" / "late" / "pkg").front_matter("name: Late").write();
    // The staged folder itself becomes the installed root, so pkg is already inside when the root
    // appears. No separate event for its AGENT.md can be counted on.
    fs::rename(dir_ / "staging" / "late", installed());
    EXPECT_TRUE(eventually([&] { return loader_->get_loaded_agent("late").has_value(); }));
}

TEST_F(AgentsWatcherTest, WithoutAReceiverReloadsStillHappenAndNothingWaits) {
    orvo::test::LogCapture logs;
    start(/*listen=*/false);
    // More changes than the channel holds: a send that waited would stall here.
    for (int i = 0; i < 40; ++i) AgentFolder(dir_ / "staging" / ("a" + std::to_string(i))).write();
    // The folders are all written beforehand, so that the renames follow each other closely.
    for (int i = 0; i < 40; ++i) fs::rename(dir_ / "staging" / ("a" + std::to_string(i)), user() / ("a" + std::to_string(i)));
    // The 40 moved folders plus one agent that was there from the setup, whose roots were empty,
    // make 41.
    ASSERT_TRUE(eventually([&] { return loader_->list_loaded_agents().size() == 41u; }));
    // One more change after the channel's capacity has been exceeded shows that the watcher is
    // still working. With no front matter given, the agent is found under its folder's name.
    AgentFolder(user() / "last").write();
    EXPECT_TRUE(eventually([&] { return loader_->get_loaded_agent("last").has_value(); }));
    EXPECT_NE(logs.text().find("reloaded agents after filesystem change"), std::string::npos);
}

}  // namespace
}  // namespace orvo::agent
