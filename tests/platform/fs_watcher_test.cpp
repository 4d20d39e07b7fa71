/*
 * Runs RecursiveWatcher against real folders in a temporary directory. Messages arrive on the
 * watcher's thread through Collector's callback, which stores them under a mutex and wakes the
 * test thread waiting for a condition. Fixture prepares a tree, starts one watcher on it and ties
 * their lifetimes together. Since reports come late, tests wait with a deadline, poll the watch
 * count where a change has no message of its own, and usually write a marker file before claiming
 * that something was not reported.
 */
#include "platform/fs_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the watcher reports and lets a test wait for a condition.
class Collector {
public:
    // The returned function keeps a pointer to this collector, so the collector must outlive the
    // watcher that calls it.
    FsWatchCallback callback() {
        return [this](FsWatchMessage m) {
            std::unique_lock lock(mutex_);
            // Waiting gives up the mutex, so the test thread can still take snapshots and call
            // hold(false) while the watcher's thread is stuck here.
            cv_.wait(lock, [&] { return !held_; });
            messages_.push_back(std::move(m));
            cv_.notify_all();
        };
    }

    // The predicate sees the whole history, so a message that came before the call counts too. It
    // runs with the mutex held and must not call snapshot or hold, which would lock it again.
    bool wait_for(const std::function<bool(const std::vector<FsWatchMessage>&)>& pred,
                  std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return pred(messages_); });
    }

    bool wait_event(FsEventKind kind, const fs::path& path) {
        return wait_for([&](const auto& ms) { return has_event(ms, kind, path); });
    }

    // Takes no lock itself: it is given either the guarded list from inside wait_for or a copy
    // from snapshot. Watch errors are passed over, and one matching path in an event is enough.
    static bool has_event(const std::vector<FsWatchMessage>& ms, FsEventKind kind, const fs::path& path) {
        for (const auto& m : ms) {
            if (const auto* e = std::get_if<FsEvent>(&m); e && e->kind == kind) {
                for (const auto& p : e->paths)
                    if (p == path) return true;
            }
        }
        return false;
    }

    std::vector<FsWatchMessage> snapshot() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // While held, the watcher's thread waits inside the callback.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        held_ = on;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<FsWatchMessage> messages_;
    bool held_ = false;
};

// Checks a state the watcher changes without reporting it (its watch set)
// until it holds or the deadline passes.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    // The predicate is tried before the deadline is looked at, so it runs at least once even with
    // a limit of zero.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

void write_file(const fs::path& p, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the function returns. An existing file is truncated first.
    std::ofstream(p) << text;
}

// Members are destroyed from last to first, so the watcher goes before the collector its callback
// points to, and the folder is removed after both.
struct Fixture {
    test::TempDir tmp;
    fs::path root = tmp / "root";
    Collector seen;
    std::unique_ptr<RecursiveWatcher> watcher;

    explicit Fixture(FsWatchOptions options = {}, const std::function<void(const fs::path&)>& prepare = {}) {
        fs::create_directories(root);
        // Runs before the watcher starts, so whatever it creates is found by the first walk of the
        // tree.
        if (prepare) prepare(root);
        auto w = RecursiveWatcher::start(root, seen.callback(), std::move(options));
        // A fatal assertion cannot be used in a constructor, so the failure is recorded and
        // `watcher` stays null. That is why the tests check it before going on.
        if (!w)
            ADD_FAILURE() << w.error().message();
        else watcher = std::move(*w);
    }

    // Waits until a marker file written now at the root is reported, so
    // everything done before it was processed too.
    void settle(const std::string& marker) {
        // The marker needs a name not used before in the test, or an older Create event would
        // satisfy the wait at once.
        write_file(root / marker, "x");
        ASSERT_TRUE(seen.wait_event(FsEventKind::Create, root / marker));
    }
};

TEST(RecursiveWatcher, ReportsKindsWithAbsolutePaths) {
    Fixture f;
    ASSERT_TRUE(f.watcher);
    fs::create_directories(f.root / "a");
    // Each step is awaited before the next, so the file is written into a folder already reported
    // and is not removed before its creation was seen.
    ASSERT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "a"));
    write_file(f.root / "a" / "one.txt", "1");
    ASSERT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "a" / "one.txt"));
    write_file(f.root / "a" / "one.txt", "22");
    ASSERT_TRUE(f.seen.wait_event(FsEventKind::Modify, f.root / "a" / "one.txt"));
    fs::remove(f.root / "a" / "one.txt");
    ASSERT_TRUE(f.seen.wait_event(FsEventKind::Remove, f.root / "a" / "one.txt"));
    // A rename is expected as two events, Remove for the old path and Create for the new one.
    fs::rename(f.root / "a", f.root / "b");
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Remove, f.root / "a"));
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "b"));
}

TEST(RecursiveWatcher, FolderMovedInIsJoinedAndItsEntriesReported) {
    Fixture f;
    ASSERT_TRUE(f.watcher);
    // The folder is filled outside the root and then moved in as one step. The kernel reports only
    // the folder itself, so events for the files inside must come from the watcher's own walk.
    fs::path staged = f.tmp / "staged" / "skill";
    fs::create_directories(staged / "scripts");
    write_file(staged / "SKILL.md", "x");
    write_file(staged / "scripts" / "run.sh", "y");
    fs::rename(staged, f.root / "skill");
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "skill"));
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "skill" / "SKILL.md"));
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "skill" / "scripts" / "run.sh"));
    // The file was there before its folder was watched, so at least one event for it must carry
    // the `synthetic` mark. The snapshot is late enough, since its Create has already been
    // awaited.
    bool synthetic = false;
    for (const auto& m : f.seen.snapshot())
        if (const auto* e = std::get_if<FsEvent>(&m); e && e->paths[0] == f.root / "skill" / "SKILL.md")
            synthetic = synthetic || e->synthetic;
    EXPECT_TRUE(synthetic);
    // The nested folder is watched now.
    write_file(f.root / "skill" / "scripts" / "run.sh", "changed");
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Modify, f.root / "skill" / "scripts" / "run.sh"));
    // The three watches are the root, skill and scripts.
    EXPECT_EQ(f.watcher->watch_count(), 3u);
}

TEST(RecursiveWatcher, NewNestedFoldersJoinTheWatch) {
    Fixture f;
    ASSERT_TRUE(f.watcher);
    // All three levels can exist before the watcher has added a watch for the first, so the inner
    // ones may have to be found by scanning, not through events.
    fs::create_directories(f.root / "x" / "y" / "z");
    write_file(f.root / "x" / "y" / "z" / "f.txt", "1");
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "x" / "y" / "z" / "f.txt"));
    write_file(f.root / "x" / "y" / "z" / "f.txt", "2");
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Modify, f.root / "x" / "y" / "z" / "f.txt"));
}

TEST(RecursiveWatcher, MovesInsideTheTreeKeepPathsRight) {
    Fixture f({}, [](const fs::path& root) { fs::create_directories(root / "old" / "deep"); });
    ASSERT_TRUE(f.watcher);
    // A kernel watch stays with the folder and not with its name, so after the rename the watch on
    // "deep" still works but the path kept for it must change.
    fs::rename(f.root / "old", f.root / "new");
    ASSERT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "new"));
    write_file(f.root / "new" / "deep" / "f.txt", "1");
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "new" / "deep" / "f.txt"));
    // A path left over from before the rename would show up here as an event under "old".
    EXPECT_FALSE(Collector::has_event(f.seen.snapshot(), FsEventKind::Create, f.root / "old" / "deep" / "f.txt"));
    // Still the root, the renamed folder and "deep": none was lost or added twice.
    EXPECT_EQ(f.watcher->watch_count(), 3u);
}

TEST(RecursiveWatcher, FolderMovedOutLeavesTheWatch) {
    Fixture f({}, [](const fs::path& root) { fs::create_directories(root / "gone" / "sub"); });
    ASSERT_TRUE(f.watcher);
    ASSERT_EQ(f.watcher->watch_count(), 3u);
    fs::rename(f.root / "gone", f.tmp / "outside");
    ASSERT_TRUE(f.seen.wait_event(FsEventKind::Remove, f.root / "gone"));
    // The watches on "gone" and "sub" must be dropped before the next write, or that write could
    // still be reported rightly. The change has no message, so it is polled.
    ASSERT_TRUE(eventually([&] { return f.watcher->watch_count() == 1u; }));
    write_file(f.tmp / "outside" / "sub" / "f.txt", "1");
    f.settle("marker");
    for (const auto& m : f.seen.snapshot()) {
        if (const auto* e = std::get_if<FsEvent>(&m)) {
            // Only the file name is compared, so a report under the old path or the new one would
            // both fail the test.
            for (const auto& p : e->paths) EXPECT_EQ(p.filename().string().find("f.txt"), std::string::npos) << p;
        }
    }
}

TEST(RecursiveWatcher, FiltersFoldersAndEvents) {
    FsWatchOptions options;
    // Refusing a folder also keeps the walk out of what lies below it: node_modules/x gets no
    // watch either, which leaves a count of 1 for the root.
    options.watch_dir = [](const fs::path& d) { return d.filename() != "node_modules"; };
    options.accept = [](const FsEvent& e) { return e.paths[0].extension() != ".tmp"; };
    Fixture f(std::move(options), [](const fs::path& root) { fs::create_directories(root / "node_modules" / "x"); });
    ASSERT_TRUE(f.watcher);
    EXPECT_EQ(f.watcher->watch_count(), 1u);
    write_file(f.root / "node_modules" / "x" / "a.js", "1");
    write_file(f.root / "skip.tmp", "1");
    f.settle("marker");
    for (const auto& m : f.seen.snapshot()) {
        const auto* e = std::get_if<FsEvent>(&m);
        // Every message must be an event, so a watch error fails the test as well.
        ASSERT_TRUE(e);
        EXPECT_NE(e->paths[0].extension(), ".tmp");
        EXPECT_NE(e->paths[0].filename(), "a.js");
    }
}

TEST(RecursiveWatcher, LinkCyclesAreWalkedOnce) {
    Fixture f({}, [](const fs::path& root) {
        fs::create_directories(root / "a");
        // One link leads back to the root and the other to "b", which the walk also meets
        // directly. The root, "a" and "b" make 3; a folder counted again through a link would give
        // more.
        fs::create_directory_symlink(root, root / "a" / "loop");
        fs::create_directories(root / "b");
        fs::create_directory_symlink(root / "b", root / "a" / "to_b");
    });
    ASSERT_TRUE(f.watcher);
    EXPECT_EQ(f.watcher->watch_count(), 3u);
}

TEST(RecursiveWatcher, StartFailsOnMissingRoot) {
    test::TempDir tmp;
    Collector seen;
    auto w = RecursiveWatcher::start(tmp / "missing", seen.callback());
    ASSERT_FALSE(w);
    // The error has to name the path that could not be watched.
    EXPECT_NE(w.error().message().find("missing"), std::string::npos);
    write_file(tmp / "file", "x");
    // A root that exists but is a plain file is refused too.
    EXPECT_FALSE(RecursiveWatcher::start(tmp / "file", seen.callback()));
}

TEST(RecursiveWatcher, DeletedRootIsReported) {
    Fixture f;
    ASSERT_TRUE(f.watcher);
    fs::remove_all(f.root);
    EXPECT_TRUE(f.seen.wait_for([](const auto& ms) {
        for (const auto& m : ms)
            if (const auto* e = std::get_if<FsWatchError>(&m); e && e->text.find("gone") != std::string::npos)
                return true;
        return false;
    }));
    // The count is read once without polling, so the watches must already be dropped when the
    // error is delivered.
    EXPECT_EQ(f.watcher->watch_count(), 0u);
}

TEST(RecursiveWatcher, OverflowIsReportedAndTheTreeRescanned) {
    // Used when the kernel's setting cannot be opened.
    long limit = 16384;
    if (std::ifstream in("/proc/sys/fs/inotify/max_queued_events"); in) in >> limit;
    if (limit > 200000) GTEST_SKIP() << "queue limit too large to fill here";
    Fixture f;
    ASSERT_TRUE(f.watcher);
    // Block the watcher inside its callback, then make more events than the
    // kernel queues.
    f.seen.hold(true);
    // This first file gives the callback something to block on. While it waits there, the shared
    // thread reads no more of the queue.
    write_file(f.root / "first", "x");
    // With a limit of 16384 this creates 18384 files. The 2000 extra make up for records taken
    // from the queue before the thread was blocked.
    for (long i = 0; i < limit + 2000; ++i) {
        int fd = ::open((f.root / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The queue is already full, so the events for these folders are lost and only a rescan can
    // find them.
    fs::create_directories(f.root / "late" / "inner");
    f.seen.hold(false);
    ASSERT_TRUE(f.seen.wait_for([](const auto& ms) {
        for (const auto& m : ms)
            if (const auto* e = std::get_if<FsWatchError>(&m); e && e->overflow) return e->text == "event queue overflow";
        return false;
    }));
    // The folders made while events were lost are watched after the rescan.
    ASSERT_TRUE(eventually([&] { return f.watcher->watch_count() == 3u; }));
    // Under the new folders an ordinary Create shows that they are really watched again, not just
    // counted.
    write_file(f.root / "late" / "inner" / "x.txt", "1");
    EXPECT_TRUE(f.seen.wait_event(FsEventKind::Create, f.root / "late" / "inner" / "x.txt"));
}

TEST(RecursiveWatcher, StopEndsCallbacks) {
    Fixture f;
    ASSERT_TRUE(f.watcher);
    f.watcher->stop();
    // The second call checks that stopping twice does no harm.
    f.watcher->stop();
    // Counted after the stop, so only a message that arrives later can make the condition below
    // true.
    auto before = f.seen.snapshot().size();
    write_file(f.root / "after", "x");
    // Nothing can arrive: the thread has ended. Give the kernel a chance anyway
    // by waiting on a condition that cannot become true.
    EXPECT_FALSE(f.seen.wait_for([&](const auto& ms) { return ms.size() > before; }, 100ms));
}

// The threads of this process with the given name.
std::size_t threads_named(const std::string& name) {
    std::size_t n = 0;
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened gives an empty loop and a count
    // of zero instead of an exception.
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        // Adds 1 for an equal name. The kernel cuts thread names to 15 characters, so a longer
        // name would never match; "fs watch" has 8.
        n += comm == name;
    }
    return n;
}

TEST(RecursiveWatcher, AllWatchersShareOneThread) {
    test::TempDir tmp;
    // Sized once and never grown, because each callback holds the address of its collector.
    // Declared before the watchers, so it is destroyed after them.
    std::vector<Collector> seen(5);
    std::vector<std::unique_ptr<RecursiveWatcher>> watchers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        fs::create_directories(tmp / std::to_string(i));
        auto w = RecursiveWatcher::start(tmp / std::to_string(i), seen[i].callback());
        ASSERT_TRUE(w) << w.error().message();
        watchers.push_back(std::move(*w));
    }
    // The thread names itself once it runs.
    EXPECT_TRUE(eventually([] { return threads_named("fs watch") >= 1u; }));
    EXPECT_EQ(threads_named("fs watch"), 1u);
    // Each hears its own tree only.
    for (std::size_t i = 0; i < seen.size(); ++i) write_file(tmp / std::to_string(i) / "f", "x");
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].wait_event(FsEventKind::Create, tmp / std::to_string(i) / "f"));
        for (std::size_t j = 0; j < seen.size(); ++j)
            if (j != i) {
                // Collector i has already received its own file. An event from tree j in its list
                // would mean that the shared thread handed a record to the wrong watcher.
                EXPECT_FALSE(
                    Collector::has_event(seen[i].snapshot(), FsEventKind::Create, tmp / std::to_string(j) / "f"));
            }
    }
    EXPECT_EQ(threads_named("fs watch"), 1u);
}

// Two trees over one folder share its watch: each gets its records, and the
// one that stops or leaves the folder does not take the watch from the other.
TEST(RecursiveWatcher, OverlappingTreesKeepTheirWatchesApart) {
    Fixture outer;
    ASSERT_TRUE(outer.watcher);
    fs::create_directories(outer.root / "sub" / "deep");
    ASSERT_TRUE(outer.seen.wait_event(FsEventKind::Create, outer.root / "sub"));
    // The Create for "sub" may come before "deep" is watched, so the count of 3 (root, sub, deep)
    // is polled.
    ASSERT_TRUE(eventually([&] { return outer.watcher->watch_count() == 3u; }));
    Collector inner_seen;
    auto inner = RecursiveWatcher::start(outer.root / "sub", inner_seen.callback());
    ASSERT_TRUE(inner) << inner.error().message();
    // The count belongs to each watcher: "sub" and "deep" here, though the outer watcher covers
    // the same folders.
    EXPECT_EQ((*inner)->watch_count(), 2u);

    write_file(outer.root / "sub" / "deep" / "a.txt", "1");
    EXPECT_TRUE(outer.seen.wait_event(FsEventKind::Create, outer.root / "sub" / "deep" / "a.txt"));
    EXPECT_TRUE(inner_seen.wait_event(FsEventKind::Create, outer.root / "sub" / "deep" / "a.txt"));

    (*inner)->stop();
    write_file(outer.root / "sub" / "deep" / "b.txt", "1");
    EXPECT_TRUE(outer.seen.wait_event(FsEventKind::Create, outer.root / "sub" / "deep" / "b.txt"));
    // The inner watcher's stop must leave the outer one with its three watches.
    EXPECT_EQ(outer.watcher->watch_count(), 3u);

    // The outer tree loses "sub" (moved out); a new inner tree on the moved
    // folder keeps hearing it.
    fs::create_directories(outer.tmp / "elsewhere");
    Collector moved_seen;
    auto moved = RecursiveWatcher::start(outer.root / "sub", moved_seen.callback());
    ASSERT_TRUE(moved) << moved.error().message();
    fs::rename(outer.root / "sub", outer.tmp / "elsewhere" / "sub");
    // The outer watcher gives up "sub" and "deep" and keeps its root, while the moved watcher must
    // go on hearing both.
    ASSERT_TRUE(eventually([&] { return outer.watcher->watch_count() == 1u; }));
    write_file(outer.tmp / "elsewhere" / "sub" / "deep" / "c.txt", "1");
    // The moved watcher keeps the paths it knew.
    EXPECT_TRUE(moved_seen.wait_event(FsEventKind::Create, outer.root / "sub" / "deep" / "c.txt"));
    // The marker is reported after the write to c.txt has been handled, so the absence checked
    // next is not just a late event.
    outer.settle("marker");
    EXPECT_FALSE(Collector::has_event(outer.seen.snapshot(), FsEventKind::Create, outer.root / "sub" / "deep" / "c.txt"));
}

// A callback may stop watchers (its own included) and start new ones on the
// shared thread without waiting on itself.
TEST(RecursiveWatcher, CallbacksMayStartAndStopWatchers) {
    test::TempDir tmp;
    fs::create_directories(tmp / "a");
    fs::create_directories(tmp / "b");
    Collector b_seen;
    std::unique_ptr<RecursiveWatcher> b;
    std::unique_ptr<RecursiveWatcher> a;
    std::mutex mu;
    std::unique_ptr<RecursiveWatcher> started;
    auto a_started = RecursiveWatcher::start(tmp / "a", [&](FsWatchMessage) {
        std::lock_guard lock(mu);
        // `b` is still null if a message comes before the test has handed the watchers over.
        if (b) b->stop();
        // Later messages may call this again, so the new watcher is started only once.
        if (!started) {
            auto w = RecursiveWatcher::start(tmp / "b", b_seen.callback());
            if (w) started = std::move(*w);
        }
        // Here the watcher is stopped from inside its own callback, so stop must not wait for that
        // callback to end.
        if (a) a->stop();
    });
    ASSERT_TRUE(a_started) << a_started.error().message();
    // Started without holding `mu`: the callback above takes it while the
    // watchers' thread holds the watchers' own lock, which start takes too.
    auto b_started = RecursiveWatcher::start(tmp / "b", [](FsWatchMessage) {});
    ASSERT_TRUE(b_started) << b_started.error().message();
    {
        // The callback reads both pointers on the watchers' thread, so they are set under `mu`.
        std::lock_guard lock(mu);
        a = std::move(*a_started);
        b = std::move(*b_started);
    }
    write_file(tmp / "a" / "go", "x");
    ASSERT_TRUE(eventually([&] {
        // The callback holds `mu` from start to end. Once `started` is seen under the lock, both
        // stops have been made too, so the counts of zero below are settled.
        std::lock_guard lock(mu);
        return started != nullptr;
    }));
    write_file(tmp / "b" / "seen", "x");
    EXPECT_TRUE(b_seen.wait_event(FsEventKind::Create, tmp / "b" / "seen"));
    // Declared last, so it is released before the watchers are destroyed. Their teardown therefore
    // does not run with `mu` held.
    std::lock_guard lock(mu);
    EXPECT_EQ(a->watch_count(), 0u);
    EXPECT_EQ(b->watch_count(), 0u);
    // The new watcher has its own watch on "b", untouched by stopping the earlier one on the same
    // folder.
    EXPECT_EQ(started->watch_count(), 1u);
}

}  // namespace
}  // namespace orvo::platform
