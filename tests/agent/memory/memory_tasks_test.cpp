// The in-flight list and its drain: finished tasks pruned at every
// addition, the drain's lines and counts, and the bounded wait that leaves
// a task still running to run on. Tasks here wait on tokens the test
// releases, never on time.
#include "agent/memory/memory_tasks.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/runtime.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory {
namespace {

using orvo::test::LogCapture;

core::JoinHandle<void> waiting_task(const core::CancellationToken& release) {
    return core::spawn([release] { release.wait(); });
}

TEST(InFlightTasks, NothingPendingDrainsAtOnceWithoutALine) {
    LogCapture logs;
    drain_in_flight_tasks();
    auto done = core::spawn([] {});
    ASSERT_TRUE(done.wait_for(std::chrono::seconds(30)));
    track_in_flight_task(std::move(done));
    drain_in_flight_tasks();
    EXPECT_EQ(in_flight_task_count(), 0u);
    EXPECT_EQ(logs.text().find("drain"), std::string::npos);
}

TEST(InFlightTasks, FinishedTasksDoNotAccumulate) {
    for (int i = 0; i < 50; ++i) {
        auto h = core::spawn([] {});
        h.wait_for(std::chrono::seconds(30));
        track_in_flight_task(std::move(h));
    }
    EXPECT_EQ(in_flight_task_count(), 1u);  // only the latest, until the next addition
    drain_in_flight_tasks();
}

TEST(InFlightTasks, DrainWaitsForUnfinishedTasks) {
    LogCapture logs;
    core::CancellationToken release;
    for (int i = 0; i < 3; ++i) track_in_flight_task(waiting_task(release));
    auto drain = core::spawn([] { drain_in_flight_tasks(); });
    // Once the drain has taken the list, the tasks may end.
    while (in_flight_task_count() != 0) std::this_thread::yield();
    release.cancel();
    drain.join();
    const std::string text = logs.text();
    EXPECT_NE(text.find("draining in-flight memory extractions... count=3 timeout_secs=10"), std::string::npos) << text;
    EXPECT_NE(text.find("all in-flight extractions drained"), std::string::npos) << text;
}

TEST(InFlightTasks, DrainGivesUpAtItsLimit) {
    LogCapture logs;
    core::CancellationToken release;
    auto probe = std::make_shared<std::atomic<bool>>(false);
    track_in_flight_task(core::spawn([release, probe] {
        release.wait();
        probe->store(true);
    }));
    drain_in_flight_tasks(std::chrono::seconds(1));
    const std::string text = logs.text();
    EXPECT_NE(text.find("extraction drain timed out after 1s \u2014 some tasks may be lost"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("all in-flight extractions drained"), std::string::npos);
    // The task was not cancelled: it still ends its work.
    auto h = core::spawn([release] { release.cancel(); });
    h.join();
    while (!probe->load()) std::this_thread::yield();
}

}  // namespace
}  // namespace orvo::agent::memory
