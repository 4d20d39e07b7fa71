// The registry following its files: which watch messages count, one reload a
// second after the last change of a burst (an injected clock), watch errors,
// and the real watch over a folder of real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "agent/routing/advisor_loader.h"
#include "agent/routing/advisor_watcher.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::agent::routing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FsEvent;
using platform::FsEventKind;
using platform::FsWatchError;
using Clock = AdvisorReloads::Clock;

// Writes out a complete file with no time-out field, leaving that to the parser's default.
std::string advisor_file(const std::string& name) {
    return "---\nname: " + name + "\nrole: critic\ndescription: d\n---\nI am " + name + ".\n";
}

// Makes a watch message with a single path, which the tests hand to `on_message` in place of the
// real watch.
FsEvent event(FsEventKind kind, fs::path path) { return FsEvent{.kind = kind, .paths = {std::move(path)}}; }

// The message up to its fields; tests append " count=N" to check how many advisors a reload found.
const std::string kReloaded = "reloaded advisors after filesystem change";

// Drives the reloads by hand: `on_message` records a change at a given time, and `on_tick` reloads
// once that change is a second old. No test time is spent waiting, but the files are real because
// the loader reads them.
TEST(AdvisorReloads, OneReloadASecondAfterTheLastChange) {
    test::TempDir dir;
    AdvisorLoader loader(dir.path(), nullptr);
    test::LogCapture logs;
    AdvisorReloads reloads(loader);
    const Clock::time_point t0{};

    dir.write("x/ADVISOR.md", advisor_file("first"));
    // The write alone has no effect on `reloads`; this call is what reports it.
    reloads.on_message(event(FsEventKind::Create, dir / "x" / "ADVISOR.md"), t0);
    EXPECT_FALSE(reloads.on_tick(t0 + 999ms));
    EXPECT_TRUE(reloads.on_tick(t0 + 1s));
    EXPECT_FALSE(reloads.on_tick(t0 + 5s));
    EXPECT_TRUE(loader.table().snapshot().contains("first"));

    // An editor's save: a temporary file renamed over the old one, then a
    // second save half a second later; one reload after the last.
    dir.write("x/ADVISOR.md", advisor_file("second"));
    // The temporary name doesn't count. The last real change is at 10.5 s, which moves the due
    // time from 11 s to 11.5 s, so the tick at 11 s must do nothing.
    reloads.on_message(event(FsEventKind::Create, dir / "x" / ".ADVISOR.md.tmp"), t0 + 10s);
    reloads.on_message(event(FsEventKind::Modify, dir / "x" / "ADVISOR.md"), t0 + 10s);
    reloads.on_message(event(FsEventKind::Modify, dir / "x" / "ADVISOR.md"), t0 + 10s + 500ms);
    EXPECT_FALSE(reloads.on_tick(t0 + 11s));
    EXPECT_TRUE(reloads.on_tick(t0 + 11s + 500ms));
    EXPECT_TRUE(loader.table().snapshot().contains("second"));

    // A removed folder: its advisor goes.
    fs::remove_all(dir / "x");
    // The folder is already gone when the message arrives, so the path can't be looked up any more
    // and its name has to be enough.
    reloads.on_message(event(FsEventKind::Remove, dir / "x" / "ADVISOR.md"), t0 + 20s);
    EXPECT_TRUE(reloads.on_tick(t0 + 21s));
    EXPECT_EQ(loader.table().size(), 0u);

    const std::string text = logs.text();
    EXPECT_EQ(test::LogCapture::count(text, kReloaded), 3u) << text;
    // The first two reloads find one advisor each and the third finds none, which makes three in
    // total.
    EXPECT_EQ(test::LogCapture::count(text, kReloaded + " count=1"), 2u) << text;
    EXPECT_EQ(test::LogCapture::count(text, kReloaded + " count=0"), 1u) << text;
    EXPECT_EQ(test::LogCapture::count(text, "advisors directory changed, reloading"), 3u) << text;
}

// Sorts messages into those that schedule a reload and those that don't, read through `due()`.
TEST(AdvisorReloads, OtherFilesOtherKindsAndWatchErrors) {
    test::TempDir dir;
    AdvisorLoader loader(dir.path(), nullptr);
    test::LogCapture logs;
    AdvisorReloads reloads(loader);
    const Clock::time_point t0{};
    // Each entry fails for one reason: a different file name, a kind that doesn't count despite
    // the right name, or a path that names just the folder.
    const FsEvent ignored[] = {
        event(FsEventKind::Modify, dir / "x" / "notes.md"),
        event(FsEventKind::Access, dir / "x" / "ADVISOR.md"),
        event(FsEventKind::Other, dir / "x" / "ADVISOR.md"),
        event(FsEventKind::Any, dir / "x" / "ADVISOR.md"),
        event(FsEventKind::Create, dir / "x"),
    };
    for (const auto& e : ignored) reloads.on_message(e, t0);
    EXPECT_FALSE(reloads.due());

    // A renamed advisor.md becomes ADVISOR.md: the new name counts.
    reloads.on_message(FsEvent{.kind = FsEventKind::Modify, .paths = {dir / "x" / "notes", dir / "x" / "ADVISOR.md"}},
                       t0);
    EXPECT_EQ(reloads.due(), t0 + 1s);
    // Taking the reload also clears the due time; otherwise the next check for nothing due would
    // still see `t0 + 1s`.
    EXPECT_TRUE(reloads.on_tick(t0 + 1s));

    // An ordinary watch error is logged and schedules nothing.
    reloads.on_message(FsWatchError{.text = "watch of /x was removed"}, t0 + 2s);
    EXPECT_FALSE(reloads.due());
    // Lost events may have been advisor changes.
    reloads.on_message(FsWatchError{.text = "event queue overflowed", .overflow = true}, t0 + 3s);
    EXPECT_EQ(reloads.due(), t0 + 4s);
    const std::string text = logs.text();
    // Both errors are logged, whether or not they schedule a reload.
    EXPECT_EQ(test::LogCapture::count(text, "filesystem watch error"), 2u) << text;
}

// Waits for the registry to reach `want` (the watch task is real).
bool holds_eventually(const AdvisorLoader& loader, const std::string& name, bool want) {
    // Takes a fresh snapshot on each try, since an older one wouldn't show a later reload.
    // Comparing with `want` lets it wait for an advisor to appear or to go.
    return orvo::test::eventually([&] { return loader.table().snapshot().contains(name) == want; }, 30s, 20ms);
}

// The folder is created before the watcher starts, because starting on a missing folder returns
// null. Each change is awaited before the next, so the advisor is known to have been loaded before
// its folder is removed.
TEST(AdvisorWatcher, FollowsRealFiles) {
    test::TempDir data;
    fs::create_directories(data / "advisors");
    auto loader = std::make_shared<AdvisorLoader>(data / "advisors", nullptr);
    load_advisor_registry(*loader);
    auto watcher = AdvisorWatcher::start(loader, 100ms);
    ASSERT_TRUE(watcher);

    data.write("advisors/x/ADVISOR.md", advisor_file("watched"));
    EXPECT_TRUE(holds_eventually(*loader, "watched", true));
    data.write("advisors/x/notes.md", "not an advisor");
    fs::remove_all(data / "advisors" / "x");
    EXPECT_TRUE(holds_eventually(*loader, "watched", false));
    // Ends the watch while the loader and the folder still exist.
    watcher.reset();
}

// A missing folder gives a null watcher without a warning, so callers have to check the result.
TEST(AdvisorWatcher, AMissingFolderIsNotWatched) {
    test::TempDir data;
    auto loader = std::make_shared<AdvisorLoader>(data / "advisors", nullptr);
    test::LogCapture logs;
    EXPECT_EQ(AdvisorWatcher::start(loader), nullptr);
    EXPECT_EQ(logs.text().find("failed to watch advisors dir"), std::string::npos);
}

}  // namespace
}  // namespace orvo::agent::routing
