// The shared bound on model calls and tools: sizing, rate-limit
// back-pressure, success notices, the resource ceiling, and waits that are
// served in order and can be abandoned.
#include "agent/concurrency/concurrency_controller.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::agent::concurrency {
namespace {

using namespace std::chrono_literals;

// Takes `n` model-call permits as in-flight calls would.
std::vector<Permit> in_flight(ConcurrencyController& c, std::size_t n) {
    // Permits stay taken for as long as the returned vector keeps them, so a test ends calls by
    // clearing it or popping from it. Ask for no more than are free: a further acquire would wait
    // here, on a token that this helper gives nobody a way to cancel.
    std::vector<Permit> out;
    for (std::size_t i = 0; i < n; ++i) {
        auto p = c.acquire_llm_permit(core::CancellationToken::none());
        EXPECT_TRUE(p);
        out.push_back(std::move(*p));
    }
    return out;
}

// The bound is never lowered by losing units: what leaves effective() goes into held(), and the
// two add up to the configured size. Units in use by calls count as effective. With 70 calls
// running and 30 units held, the sum is still 100.
void expect_invariant(const ConcurrencyController& c) { EXPECT_EQ(c.effective() + c.held(), c.max_runs()); }

template <typename Pred>
bool eventually(Pred pred) {
    // The predicate is tried before the deadline is looked at, so a condition that already holds
    // succeeds at once. The ten seconds are only the limit for a failing test.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ConcurrencyController, SizedFromMaxConcurrentRuns) {
    struct Row {
        std::uint64_t configured, llm, tools;
    };
    // The model bound is the configured number, with 0 standing for 100 and 1 raised to 2. The
    // tool bound is a quarter of the model bound but at least 8: 100 gives 25 and 40 gives 10,
    // while 10 would give 2 and is raised to 8.
    for (auto [configured, llm, tools] :
         {Row{0, 100, 25}, Row{1, 2, 8}, Row{2, 2, 8}, Row{10, 10, 8}, Row{40, 40, 10}, Row{500, 500, 125}}) {
        ConcurrencyController c(configured);
        EXPECT_EQ(c.max_runs(), llm) << configured;
        EXPECT_EQ(c.llm_available(), llm) << configured;
        EXPECT_EQ(c.tool_permits(), tools) << configured;
        EXPECT_EQ(c.effective(), llm);
        EXPECT_EQ(c.ceiling(), llm);
        EXPECT_FALSE(c.backpressure_active());
    }
}

TEST(ConcurrencyController, RateLimitsHalveDownToTheFloor) {
    ConcurrencyController c(0);
    std::vector<std::uint64_t> seen;
    // Each step halves the bound and rounds up, so 25 becomes 13, then 7, then 4, then 2. The
    // seventh call finds the floor of 2 and changes nothing.
    for (int i = 0; i < 7; ++i) seen.push_back(c.reduce_concurrency_on_rate_limit(std::nullopt));
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{50, 25, 13, 7, 4, 2, 2}));
    EXPECT_TRUE(c.backpressure_active());
    EXPECT_EQ(c.llm_available(), 2u);
    expect_invariant(c);

    ConcurrencyController three(3);
    // Half of 3 is rounded up to 2, which leaves one of the three units held.
    EXPECT_EQ(three.reduce_concurrency_on_rate_limit(5), 2u);
    EXPECT_EQ(three.held(), 1u);
}

TEST(ConcurrencyController, ReductionTakesOnlyFreePermits) {
    ConcurrencyController c(0);
    auto busy = in_flight(c, 70);
    // Halving 100 would need 50 units held, but with 70 in use only 30 are free to take. The
    // reduction neither waits for nor revokes running calls, so the bound reached is 70 and not
    // 50.
    EXPECT_EQ(c.reduce_concurrency_on_rate_limit(std::nullopt), 70u);
    EXPECT_EQ(c.held(), 30u);
    EXPECT_EQ(c.llm_available(), 0u);
    expect_invariant(c);
    busy.clear();  // the calls end: their units are free again, not held
    EXPECT_EQ(c.llm_available(), 70u);
}

TEST(ConcurrencyController, SuccessNoticesGiveHeldPermitsBack) {
    // The returned column is the number of held units that one notice gives back. The first two
    // rows pin the threshold: six requests left is enough headroom for a step of 2, five is not.
    struct Row {
        const char* name;
        std::optional<Headroom> info;
        std::uint64_t returned;
    };
    const Row rows[] = {
        {"six requests left", Headroom{6}, 2},
        {"five requests left", Headroom{5}, 0},
        {"a report without the count", Headroom{std::nullopt}, 0},
        {"a good call without any report", std::nullopt, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConcurrencyController c(0);
        c.reduce_concurrency_on_rate_limit(std::nullopt);  // 50 held
        c.clear_backpressure_after_success(row.info);
        // The back-pressure flag is cleared in every row, also in those where no unit comes back.
        EXPECT_FALSE(c.backpressure_active());
        EXPECT_EQ(c.effective(), 50 + row.returned);
        EXPECT_EQ(c.llm_available(), 50 + row.returned);
        expect_invariant(c);
    }
}

TEST(ConcurrencyController, SuccessNoticesNeverLiftTheBoundAboveTheCeiling) {
    ConcurrencyController c(0);
    // The ceiling holds 90 of the 100 units, and the halving that follows takes 5 more. A notice
    // must therefore give back the units of the rate limit but not those of the ceiling.
    c.adjust_concurrency_ceiling(10);
    EXPECT_EQ(c.effective(), 10u);
    c.reduce_concurrency_on_rate_limit(std::nullopt);
    EXPECT_EQ(c.effective(), 5u);
    // Ten notices of 2 units would lift 5 to 25 if nothing stopped them; the bound ends at the
    // ceiling of 10.
    for (int i = 0; i < 10; ++i) c.clear_backpressure_after_success(Headroom{100});
    EXPECT_EQ(c.effective(), 10u);
    // A notice without a report takes the path that returns one unit, and that path has to respect
    // the ceiling as well.
    c.clear_backpressure_after_success(std::nullopt);
    EXPECT_EQ(c.effective(), 10u);
    EXPECT_EQ(c.llm_available(), 10u);
    expect_invariant(c);
}

TEST(ConcurrencyController, CeilingMovesPermitsBetweenPoolAndHeld) {
    {
        // Raising from 20 to 60 while 80 are held returns 40.
        ConcurrencyController c(0);
        c.adjust_concurrency_ceiling(20);
        EXPECT_EQ(c.held(), 80u);
        c.adjust_concurrency_ceiling(60);
        EXPECT_EQ(c.effective(), 60u);
        EXPECT_EQ(c.held(), 40u);
        expect_invariant(c);
    }
    {
        // Lowering from 100 to 40 with 90 calls in flight holds the 10 free.
        ConcurrencyController c(0);
        auto busy = in_flight(c, 90);
        // A bound of 40 would need 60 units held and only 10 are free. The ceiling is recorded as
        // 40 at once, while the effective bound stays at 90.
        c.adjust_concurrency_ceiling(40);
        EXPECT_EQ(c.ceiling(), 40u);
        EXPECT_EQ(c.effective(), 90u);
        EXPECT_EQ(c.held(), 10u);
    }
    {
        // Raising with nothing held changes nothing; 0 and 1 count as 2.
        ConcurrencyController c(10);
        // A ceiling above the configured size creates no units: ten exist, all are in the pool,
        // and the bound stays at 10.
        c.adjust_concurrency_ceiling(64);
        EXPECT_EQ(c.effective(), 10u);
        c.adjust_concurrency_ceiling(0);
        EXPECT_EQ(c.ceiling(), 2u);
        EXPECT_EQ(c.effective(), 2u);
        c.adjust_concurrency_ceiling(1);
        EXPECT_EQ(c.effective(), 2u);
        expect_invariant(c);
    }
}

TEST(ConcurrencyController, WaitersAreServedInArrivalOrder) {
    ConcurrencyController c(2);
    auto busy = in_flight(c, 2);
    std::vector<int> order;
    std::mutex mu;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            // The permit is declared before the lock guard and so destroyed after it. The index is
            // therefore written before the unit can pass to the next waiter, which makes the
            // vector a true record of the serving order.
            auto p = c.acquire_llm_permit(core::CancellationToken::none());
            std::lock_guard lk(mu);
            order.push_back(i);
        });
        // The next thread starts only once this one is seen in the queue. Without that, the
        // scheduler and not the loop would decide the order of arrival.
        ASSERT_TRUE(eventually([&] { return c.llm_waiting() == static_cast<std::uint64_t>(i + 1); }));
    }
    busy.pop_back();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(mu);
        return order.size() == 3;  // each waiter drops its permit at once
    }));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // One unit is back after passing through all three waiters; the other is still in the busy
    // vector.
    EXPECT_EQ(c.llm_available(), 1u);
}

TEST(ConcurrencyController, AnAbandonedWaitTakesNoUnit) {
    ConcurrencyController c(2);
    auto busy = in_flight(c, 2);
    core::CancellationToken first;
    // It starts as true so that the later false can only come from the abandoned acquire.
    std::atomic<bool> first_got = true;
    std::thread a([&] { first_got = c.acquire_llm_permit(first).has_value(); });
    // The wait to be cancelled must be at the head of the queue, since a leftover entry there
    // would swallow the unit meant for the second waiter.
    ASSERT_TRUE(eventually([&] { return c.llm_waiting() == 1; }));
    std::optional<Permit> second;
    std::thread b([&] { second = c.acquire_llm_permit(core::CancellationToken::none()); });
    ASSERT_TRUE(eventually([&] { return c.llm_waiting() == 2; }));
    first.cancel();
    a.join();
    EXPECT_FALSE(first_got);
    EXPECT_EQ(c.llm_waiting(), 1u);
    busy.pop_back();  // the next waiter gets the free unit
    b.join();
    // Two checks in one: the optional was filled, and the permit inside reports that it holds a
    // unit. Reading it without a lock is fine because the writing thread has been joined.
    EXPECT_TRUE(second && *second);
    EXPECT_EQ(c.llm_available(), 0u);
    second.reset();
    busy.clear();
    EXPECT_EQ(c.llm_available(), 2u);
    // Both units are free here, yet a token that is already cancelled gets none, so cancellation
    // goes before availability.
    EXPECT_FALSE(c.acquire_llm_permit(first).has_value());  // already cancelled
    EXPECT_EQ(c.llm_available(), 2u);
}

TEST(ConcurrencyController, APermitMovedIntoAThreadReturnsWhenItEnds) {
    ConcurrencyController c(2);
    auto p = c.acquire_tool_permit(core::CancellationToken::none());
    ASSERT_TRUE(p);
    // The closure owns the permit and is destroyed with the thread's work, so the unit is back by
    // the time join returns.
    std::thread([q = std::move(*p)]() mutable { (void)q; }).join();
    std::vector<Permit> tools;
    // This takes the whole tool pool, 8 units for a size of 2. Had the thread's permit not come
    // back, the last acquire would wait without end.
    for (std::uint64_t i = 0; i < c.tool_permits(); ++i) {
        auto t = c.acquire_tool_permit(core::CancellationToken::none());
        ASSERT_TRUE(t);
        tools.push_back(std::move(*t));
    }
    EXPECT_EQ(c.llm_available(), 2u);  // the pools are apart
}

}  // namespace
}  // namespace orvo::agent::concurrency
