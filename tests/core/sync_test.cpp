/*
 * Exercises cancellation, channels, one-shot delivery, notification, broadcast, semaphores,
 * read-write locks and waiting on several sources, mostly with real threads. The usual pattern
 * blocks a spawned thread, triggers the event that should release it, and checks a bounded wait on
 * its handle before joining, so that a lost wake-up is reported at that wait. Sleeps only make it
 * likely that a thread has blocked; where a result depends on it, eventually polls a visible
 * state. Channel ends are dropped by moving them into a local that dies at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/broadcast.h"
#include "core/cancellation.h"
#include "core/channel.h"
#include "core/notify.h"
#include "core/oneshot.h"
#include "core/runtime.h"
#include "core/rwlock.h"
#include "core/semaphore.h"
#include "support/eventually.h"

using namespace std::chrono_literals;
namespace core = orvo::core;

using orvo::test::eventually;

// ---- CancellationToken ----

TEST(CancellationToken, CancelWakesEveryWaiter) {
    core::CancellationToken token;
    constexpr int kWaiters = 8;
    std::vector<core::JoinHandle<bool>> waiters;
    // Each thread holds its own copy of the token, so the single cancel below has to reach state
    // that the copies share.
    for (int i = 0; i < kWaiters; ++i) waiters.push_back(core::spawn([token] { return token.wait_for(10s); }));
    // Gives the waiters time to block. One that starts late must still get true, so the expected
    // result does not depend on this pause.
    std::this_thread::sleep_for(10ms);
    token.cancel();
    for (auto& w : waiters) EXPECT_TRUE(w.join());
}

// False reports that the time ran out, and running out of time must not itself cancel the token.
TEST(CancellationToken, WaitForTimesOut) {
    core::CancellationToken token;
    EXPECT_FALSE(token.wait_for(10ms));
    EXPECT_FALSE(token.is_cancelled());
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
    core::CancellationToken parent;
    auto a = parent.child();
    auto b = parent.child();
    auto grandchild = a.child();
    // Cancelling one child while the parent is live shows that neither the parent nor the sibling
    // is touched. The later parent cancel then has to reach the grandchild through a, which nobody
    // cancelled directly.
    b.cancel();
    EXPECT_TRUE(b.is_cancelled());
    EXPECT_FALSE(parent.is_cancelled());
    EXPECT_FALSE(a.is_cancelled());
    parent.cancel();
    EXPECT_TRUE(a.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
}

TEST(CancellationToken, ChildOfCancelledParentStartsCancelled) {
    core::CancellationToken parent;
    parent.cancel();
    EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(CancellationToken, OnCancelRunsOnceAndRegistrationCanBeDropped) {
    core::CancellationToken token;
    int kept = 0, dropped = 0;
    // The returned object is the registration. The one in the next block dies before the cancel
    // and its callback must not run, so this one has to be kept in a variable.
    auto keep = token.on_cancel([&] { ++kept; });
    { auto drop = token.on_cancel([&] { ++dropped; }); }
    token.cancel();
    token.cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    int late = 0;
    auto r = token.on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1);  // already cancelled: runs at once
}

// ---- Channel ----

TEST(Channel, ClosedChannelEndsReceiversAfterDrain) {
    auto [tx, rx] = core::channel<int>(4);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    // Closing refuses new values but keeps the queued ones: 3 is turned away, while 1 and 2 still
    // come out before the empty result.
    tx.close();
    EXPECT_FALSE(tx.send(3));
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
    // The timed form names the reason, which lets a caller tell a closed channel from one that was
    // merely quiet.
    EXPECT_EQ(rx.recv_for(1ms).error(), core::RecvError::Closed);
}

TEST(Channel, DroppingLastSenderClosesAndWakesBlockedReceiver) {
    auto [tx, rx] = core::channel<int>(1);
    auto waiter = core::spawn([rx = rx] { return rx.recv(); });
    std::this_thread::sleep_for(10ms);
    {
        // Both locals die at the end of this block, leaving no sender. The moved-from tx is still
        // in scope, so it must not count as one, or the receiver would stay blocked.
        auto copy = tx;
        auto moved = std::move(tx);
    }
    ASSERT_TRUE(waiter.wait_for(30s));
    EXPECT_EQ(waiter.join(), std::nullopt);
}

TEST(Channel, DroppingLastReceiverFailsSends) {
    auto [tx, rx] = core::channel<int>(1);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(tx.try_send(1), core::TrySendResult::Closed);
}

TEST(Channel, BoundedSendBlocksUntilRoomAndTrySendReportsFull) {
    auto [tx, rx] = core::channel<int>(1);
    EXPECT_EQ(tx.try_send(1), core::TrySendResult::Ok);
    // The single slot is taken, so the non-blocking form reports Full, and the send in the thread
    // below has to wait.
    EXPECT_EQ(tx.try_send(2), core::TrySendResult::Full);
    std::atomic<bool> sent{false};
    auto h = core::spawn([&, tx = tx] {
        tx.send(2);
        sent = true;
    });
    // Gives a send that wrongly ignored the limit time to finish. A thread that starts late also
    // leaves the flag false, so slowness cannot fail the check that follows.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent.load());
    // Taking the first value frees the slot, and that is what lets the blocked send complete.
    EXPECT_EQ(rx.recv(), 1);
    ASSERT_TRUE(h.wait_for(30s));
    EXPECT_EQ(rx.recv(), 2);
}

TEST(Channel, TimeoutsAndCancellation) {
    auto [tx, rx] = core::channel<int>(1);
    EXPECT_EQ(rx.recv_for(10ms).error(), core::RecvError::Timeout);
    core::CancellationToken token;
    // Nothing is queued and tx stays alive, so cancelling the token is the only thing that can end
    // this receive.
    auto h = core::spawn([&, rx = rx] { return rx.recv_until(token); });
    std::this_thread::sleep_for(10ms);
    token.cancel();
    ASSERT_TRUE(h.wait_for(30s));
    EXPECT_EQ(h.join().error(), core::RecvError::Cancelled);

    ASSERT_TRUE(tx.send(1));
    // With the slot occupied the send waits out its 10 ms. Timeout and cancellation both come back
    // as Full, so this result alone does not tell the caller which one happened.
    EXPECT_EQ(tx.send_until(2, core::CancellationToken::none(), 10ms), core::TrySendResult::Full);
    core::CancellationToken send_cancel;
    send_cancel.cancel();
    // No time limit is given here; the token cancelled beforehand is what keeps this send from
    // waiting for room.
    EXPECT_EQ(tx.send_until(2, send_cancel), core::TrySendResult::Full);
}

TEST(Channel, ManyProducersOneConsumerLosesNothing) {
    auto [tx, rx] = core::channel<int>(8);
    constexpr int kProducers = 4, kEach = 2000;
    std::vector<core::JoinHandle<void>> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each producer owns a copy of the sender, and the copy goes away with its thread's
        // function.
        producers.push_back(core::spawn([tx = tx, p] {
            for (int i = 0; i < kEach; ++i) tx.send(p * kEach + i);
        }));
    }
    { auto drop = std::move(tx); }
    long long sum = 0;
    int count = 0;
    // Ends only when the queue is drained and no sender is left. Without dropping the original tx
    // first, this loop would block for good after the last value.
    while (auto v = rx.recv()) {
        sum += *v;
        ++count;
    }
    // The values are 0 to 7999, each sent once, so the sum must be 8000 * 7999 / 2 = 31996000. The
    // count catches losses and repeats that happen to balance in the sum.
    const long long n = kProducers * kEach;
    EXPECT_EQ(count, n);
    EXPECT_EQ(sum, n * (n - 1) / 2);
}

TEST(Channel, UnboundedNeverBlocks) {
    auto [tx, rx] = core::unbounded_channel<std::string>();
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(tx.try_send(std::to_string(i)), core::TrySendResult::Ok);
    // Nothing has been read yet, so all the values must be held at once, where a bounded channel
    // would have answered Full.
    EXPECT_EQ(rx.size(), 10000u);
    EXPECT_EQ(rx.try_recv(), "0");
}

// ---- Channel: a consumer on the senders' threads ----

TEST(ChannelConsumer, QueuedValuesGoOnTheWaitersThreadLaterOnesOnTheSendersInOrder) {
    // Two values are queued before a consumer exists; the thread that calls consume_until must
    // handle those itself.
    auto [tx, rx] = core::channel<int>(8);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    std::mutex mu;
    std::vector<std::pair<int, std::thread::id>> seen;
    // The test thread polls the list while a consumer call may be appending to it, hence the lock.
    auto count = [&] {
        std::lock_guard lk(mu);
        return seen.size();
    };
    auto waiter = core::spawn([&, rx = rx] {
        auto end = rx.consume_until(
            [&](int v) {
                std::lock_guard lk(mu);
                seen.emplace_back(v, std::this_thread::get_id());
            },
            core::CancellationToken::none());
        // Returns the waiter's own thread id, so that it can be compared with the ids recorded
        // during the calls.
        return std::pair(end, std::this_thread::get_id());
    });
    ASSERT_TRUE(eventually([&] { return count() == 2; }));  // the consumer is in place
    for (int v = 3; v <= 5; ++v) {
        ASSERT_TRUE(tx.send(v));
        EXPECT_EQ(count(), static_cast<std::size_t>(v));  // taken before send returned
    }
    ASSERT_EQ(tx.try_send(6), core::TrySendResult::Ok);
    { auto drop = std::move(tx); }
    ASSERT_TRUE(waiter.wait_for(30s));
    auto [end, waiter_thread] = waiter.join();
    EXPECT_EQ(end, core::RecvError::Closed);
    // Read without the lock: the waiter has been joined and the later values were sent from this
    // thread, so nothing else can still append.
    ASSERT_EQ(seen.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(seen[i].first, i + 1);
    EXPECT_EQ(seen[0].second, waiter_thread);
    EXPECT_EQ(seen[1].second, waiter_thread);
    // Values 3 to 6 must have been consumed on the thread that sent them, including the one passed
    // through try_send.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(seen[i].second, std::this_thread::get_id()) << "value " << i + 1;
}

TEST(ChannelConsumer, CancelWaitsForTheRunningCallAndNothingIsTakenAfter) {
    auto [tx, rx] = core::channel<int>(8);
    core::CancellationToken token;
    // A handshake: in_call tells the test that the consumer has been entered, and release lets it
    // out again, so the cancel is sure to fall inside the call.
    std::atomic<bool> in_call{false}, release{false}, call_done{false};
    std::atomic<int> calls{0};
    auto waiter = core::spawn([&, rx = rx] {
        return rx.consume_until(
            [&](int) {
                ++calls;
                in_call = true;
                while (!release) std::this_thread::yield();
                call_done = true;
            },
            token);
    });
    // Sent from a separate thread because the consumer may run on the sender's thread and spins
    // until release is set. Sent from here, the line that sets release might never be reached.
    auto sender = core::spawn([&, tx = tx] { return tx.send(1); });
    ASSERT_TRUE(eventually([&] { return in_call.load(); }));
    token.cancel();
    // The waiter may not leave while the call runs.
    EXPECT_FALSE(waiter.wait_for(20ms));
    release = true;
    ASSERT_TRUE(waiter.wait_for(30s));
    EXPECT_EQ(waiter.join(), core::RecvError::Cancelled);
    EXPECT_TRUE(call_done);
    ASSERT_TRUE(sender.join());
    // No consumer is attached any more, but rx still keeps the channel open, so these sends
    // succeed and the values simply queue.
    ASSERT_TRUE(tx.send(2));
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rx.size(), 2u);  // left for whoever reads next
    EXPECT_EQ(rx.try_recv(), 2);
}

TEST(ChannelConsumer, IdleTimeCountsFromTheEndOfTheLastCall) {
    auto [tx, rx] = core::channel<int>(8);
    // No value arrives at all, so the idle limit by itself ends the wait.
    EXPECT_EQ(rx.consume_until([](int) {}, core::CancellationToken::none(), 20ms), core::RecvError::Timeout);

    // A call longer than the idle time is not idleness; the quiet after it is.
    std::atomic<bool> in_call{false}, release{false};
    auto waiter = core::spawn([&, rx = rx] {
        return rx.consume_until(
            [&](int) {
                in_call = true;
                while (!release) std::this_thread::yield();
            },
            core::CancellationToken::none(), 50ms);
    });
    // A separate thread again, because the consumer spins until this test releases it.
    auto sender = core::spawn([&, tx = tx] { return tx.send(1); });
    ASSERT_TRUE(eventually([&] { return in_call.load(); }));
    std::this_thread::sleep_for(150ms);  // three idle times pass inside the call
    EXPECT_FALSE(waiter.wait_for(1ms));
    release = true;
    ASSERT_TRUE(waiter.wait_for(30s));
    // Once released, the waiter needs a full quiet 50 ms before it may report Timeout.
    EXPECT_EQ(waiter.join(), core::RecvError::Timeout);
    EXPECT_TRUE(sender.join());
}

TEST(ChannelConsumer, WhatTheConsumerThrowsReachesTheWaiterAndLaterValuesStayQueued) {
    auto [tx, rx] = core::channel<int>(8);
    std::vector<int> seen;
    // The explicit std::string return type copies the message. A deduced const char* would point
    // into an exception that is destroyed when the handler ends.
    auto waiter = core::spawn([&, rx = rx]() -> std::string {
        try {
            rx.consume_until(
                [&](int v) {
                    // Recorded before the throw, so the value that fails still shows up in the
                    // list.
                    seen.push_back(v);
                    if (v == 2) throw std::runtime_error("bad value");
                },
                core::CancellationToken::none());
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "returned";
    });
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));  // handed over: the sender is not the one told
    ASSERT_TRUE(waiter.wait_for(30s));
    EXPECT_EQ(waiter.join(), "bad value");
    // The exception ended the consumer, not the channel: rx is still alive, so 3 is accepted and
    // stays queued.
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(rx.try_recv(), 3);
}

TEST(ChannelConsumer, ManySendersOneCallAtATimeEachInItsOrderNothingLost) {
    auto [tx, rx] = core::channel<int>(4);  // small, so senders also wait for room
    constexpr int kSenders = 4, kEach = 2000;
    // Counts the calls in progress. fetch_add returns the previous value, so anything but 0 on
    // entry means that two calls overlapped.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // This list, the flag and the count below are plain variables: they rely on the consumer being
    // run one call at a time, whichever thread runs it. Starting at -1 lets index 0 pass as the
    // first value.
    std::vector<int> last(kSenders, -1);
    bool out_of_order = false;
    int count = 0;
    auto waiter = core::spawn([&, rx = rx] {
        return rx.consume_until(
            [&](int v) {
                if (inside.fetch_add(1) != 0) overlapped = true;
                // Undoes the sender's encoding: 4001 is sender 4001 / 2000 = 2 and index 4001 %
                // 2000 = 1.
                const int p = v / kEach, i = v % kEach;
                // Only the order within one sender is checked; how different senders interleave is
                // left open.
                if (i <= last[p]) out_of_order = true;
                last[p] = i;
                ++count;
                inside.fetch_sub(1);
            },
            core::CancellationToken::none());
    });
    std::vector<core::JoinHandle<void>> senders;
    for (int p = 0; p < kSenders; ++p) {
        senders.push_back(core::spawn([tx = tx, p] {
            for (int i = 0; i < kEach; ++i) tx.send(p * kEach + i);
        }));
    }
    { auto drop = std::move(tx); }
    // The original tx is already gone, so the end of the last sender thread is what closes the
    // channel and lets the waiter finish.
    for (auto& s : senders) s.join();
    ASSERT_TRUE(waiter.wait_for(30s));
    EXPECT_EQ(waiter.join(), core::RecvError::Closed);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(out_of_order);
    EXPECT_EQ(count, kSenders * kEach);
}

// ---- Oneshot ----

TEST(Oneshot, DeliversOnceAndReportsDroppedSender) {
    auto [tx, rx] = core::oneshot<std::string>();
    // The sending end is moved into the thread, which leaves a single owner; a second send on it
    // must be refused.
    auto h = core::spawn([tx = std::move(tx)]() mutable {
        EXPECT_TRUE(tx.send("answer"));
        EXPECT_FALSE(tx.send("again"));
    });
    EXPECT_EQ(rx.recv_for(5s).value(), "answer");
    h.join();

    auto [tx2, rx2] = core::oneshot<int>();
    { auto gone = std::move(tx2); }
    // A sender destroyed without sending must end the wait, since no value can come any more.
    EXPECT_EQ(rx2.recv().error(), core::RecvError::Closed);

    auto [tx3, rx3] = core::oneshot<int>();
    // Here the sender is still alive, so the wait ends by time and not by closing. Dropping the
    // receiver afterwards makes the send fail.
    EXPECT_EQ(rx3.recv_for(5ms).error(), core::RecvError::Timeout);
    { auto gone = std::move(rx3); }
    EXPECT_FALSE(tx3.send(1));
}

// ---- Notify ----

TEST(Notify, PermitIsStoredForTheNextWaiter) {
    core::Notify n;
    n.notify_one();
    n.notify_one();  // one permit at most
    // Nobody notifies during this wait: it succeeds on the stored permit and uses it up, so the
    // next wait has to time out.
    EXPECT_TRUE(n.wait_for(1ms));
    EXPECT_FALSE(n.wait_for(5ms));
}

TEST(Notify, WakesOneBlockedWaiterAndNotifyWaitersWakesAll) {
    core::Notify n;
    std::atomic<int> woke{0};
    std::vector<core::JoinHandle<void>> hs;
    for (int i = 0; i < 3; ++i) hs.push_back(core::spawn([&] {
        // Counts only waits that ended by a notification; the long limit keeps timeouts out of the
        // picture.
        if (n.wait_for(60s)) ++woke;
    }));
    // notify_waiters wakes only those already waiting: let all three block first.
    ASSERT_TRUE(eventually([&] { return n.waiting() == 3; }));
    // With all three blocked, this must go straight to one of them and not be stored as a permit
    // as well.
    n.notify_one();
    ASSERT_TRUE(eventually([&] { return woke.load() == 1; }));
    EXPECT_EQ(n.waiting(), 2u);  // one wake-up woke one waiter
    EXPECT_FALSE(n.ready());     // and left no permit behind
    n.notify_waiters();
    for (auto& h : hs) ASSERT_TRUE(h.wait_for(30s));
    EXPECT_EQ(woke.load(), 3);
    EXPECT_FALSE(n.wait_for(1ms));  // notify_waiters leaves no permit
}

// ---- Broadcast ----

TEST(Broadcast, EveryReceiverSeesEveryValue) {
    core::Broadcast<int> b(16);
    auto r1 = b.subscribe();
    auto r2 = b.subscribe();
    // The return value is the number of receivers the value was sent to, here both.
    EXPECT_EQ(b.send(7), 2u);
    EXPECT_EQ(std::get<int>(r1.recv()), 7);
    EXPECT_EQ(std::get<int>(r2.recv()), 7);
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItSkipped) {
    // Room for four values: after sending 0 to 9 only 6, 7, 8 and 9 remain, so the receiver has
    // missed 10 - 4 = 6.
    core::Broadcast<int> b(4);
    auto slow = b.subscribe();
    for (int i = 0; i < 10; ++i) b.send(i);
    // The gap is reported once, in place of a value, and reading then resumes at the oldest value
    // still kept.
    auto first = slow.recv();
    ASSERT_TRUE(std::holds_alternative<core::BroadcastLagged>(first));
    EXPECT_EQ(std::get<core::BroadcastLagged>(first).skipped, 6u);
    for (int expect = 6; expect < 10; ++expect) EXPECT_EQ(std::get<int>(slow.recv()), expect);
    EXPECT_EQ(std::get<core::BroadcastEnd>(slow.recv_for(5ms)), core::BroadcastEnd::Timeout);
}

TEST(Broadcast, LateSubscriberSeesOnlyNewValuesAndCloseEndsIt) {
    core::Broadcast<std::string> b(4);
    // Sent before anyone subscribed; a later receiver must start after it, even though the buffer
    // had room.
    b.send("before");
    auto r = b.subscribe();
    b.send("after");
    EXPECT_EQ(std::get<std::string>(r.recv()), "after");
    b.close();
    EXPECT_EQ(std::get<core::BroadcastEnd>(r.recv()), core::BroadcastEnd::Closed);
    EXPECT_EQ(b.send("dropped"), 0u);
}

// ---- Semaphore ----

TEST(Semaphore, PermitsAreReturnedWhenGuardsDie) {
    core::Semaphore s(2);
    {
        auto a = s.acquire();
        // Takes the second and last permit, so both the immediate and the timed attempt below must
        // fail.
        auto b = s.try_acquire();
        ASSERT_TRUE(b);
        EXPECT_FALSE(s.try_acquire());
        EXPECT_FALSE(s.acquire_for(5ms));
        EXPECT_EQ(s.in_use(), 2u);
    }
    EXPECT_EQ(s.available(), 2u);
}

TEST(Semaphore, LoweredCeilingHoldsUntilRestored) {
    core::Semaphore s(4);
    auto a = s.acquire();
    auto b = s.acquire();
    // Lowering takes nothing back from current holders. Two permits are out under a ceiling of
    // one, and available must report 0, not a negative or wrapped 1 - 2.
    s.lower_ceiling(1);
    EXPECT_EQ(s.ceiling(), 1u);
    EXPECT_EQ(s.available(), 0u);
    EXPECT_FALSE(s.try_acquire());  // two are out, the ceiling is one
    // One release is not enough: it brings the count down from two to one, which still fills the
    // ceiling. Only the second release makes room.
    a.release();
    EXPECT_FALSE(s.try_acquire());  // still one out
    b.release();
    auto c = s.try_acquire();
    ASSERT_TRUE(c);
    EXPECT_FALSE(s.try_acquire());
    // A waiter blocked by the lowered ceiling is released by the restore.
    auto waiter = core::spawn([&] { return s.acquire_for(10s).has_value(); });
    // c holds the only permit that the ceiling allows, so the waiter has to stay blocked until the
    // restore.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waiter.is_finished());
    s.restore_ceiling();
    ASSERT_TRUE(waiter.wait_for(30s));
    EXPECT_TRUE(waiter.join());
    s.lower_ceiling(0);  // never below one
    EXPECT_EQ(s.ceiling(), 1u);
}

TEST(Semaphore, AcquireUntilStopsOnCancel) {
    core::Semaphore s(1);
    // Held to the end of the test, so no permit ever comes free and only the token can end the
    // wait.
    auto held = s.acquire();
    core::CancellationToken token;
    auto h = core::spawn([&] { return s.acquire_until(token).has_value(); });
    std::this_thread::sleep_for(10ms);
    token.cancel();
    ASSERT_TRUE(h.wait_for(30s));
    EXPECT_FALSE(h.join());
}

// ---- RwLock ----

TEST(RwLock, ReadersShareWritersExclude) {
    core::RwLock<std::vector<int>> lock;
    {
        auto r1 = lock.read();
        auto r2 = lock.try_read();
        EXPECT_TRUE(r2);
        // Two shared holders are active here, and a writer must be refused while readers remain.
        EXPECT_FALSE(lock.try_write());
    }
    {
        auto w = lock.write();
        w->push_back(1);
        EXPECT_FALSE(lock.try_read());
    }
    // The guard is a temporary that dies at the end of this statement, so the lock is free again
    // afterwards.
    EXPECT_EQ(lock.read()->size(), 1u);
}

TEST(RwLock, GuardMayBeReleasedOnAnotherThread) {
    core::RwLock<int> lock(0);
    auto w = lock.write();
    *w = 5;
    // std::mutex must be unlocked by the thread that locked it, and a guard built directly on that
    // rule would fail here. Moving the guard moves the duty to unlock along with it.
    auto h = core::spawn([g = std::move(w)]() mutable { g.unlock(); });
    h.join();
    EXPECT_EQ(*lock.read(), 5);
}

TEST(RwLock, WaitingWriterHoldsBackNewReadersAndTimesOut) {
    core::RwLock<int> lock(0);
    auto r = lock.read();
    // Returns only whether the lock was obtained. The guard dies inside the lambda, so once the
    // thread is joined the lock is free for the read taken further down.
    auto writer = core::spawn([&] { return lock.write_for(60s).has_value(); });
    // Once the writer waits, a new reader is held back (writer preferred).
    ASSERT_TRUE(eventually([&] { return !lock.try_read(); }));
    // The guards obtained while polling were temporaries, so r is the last reader in the writer's
    // way.
    r.unlock();
    ASSERT_TRUE(writer.wait_for(30s));
    EXPECT_TRUE(writer.join());

    auto r2 = lock.read();
    EXPECT_FALSE(lock.write_for(10ms));
    EXPECT_TRUE(lock.try_read());  // a timed-out writer no longer holds readers back
}

// ---- wait_any ----

TEST(WaitAny, ReturnsTheReadySourceOrTimesOut) {
    core::CancellationToken token;
    auto [tx, rx] = core::channel<int>(1);
    core::Notify n;
    // The result is the position in the list: 0 for the token, 1 for the receiver, 2 for the
    // notifier. Empty means that none became ready in time.
    EXPECT_EQ(core::wait_any({&token, &rx, &n}, 10ms), std::nullopt);

    auto h = core::spawn([tx = tx] {
        std::this_thread::sleep_for(10ms);
        tx.send(1);
    });
    // Only reports that the receiver is ready; the value stays queued and is read after the join.
    EXPECT_EQ(core::wait_any({&token, &rx, &n}, 10s), 1u);
    h.join();
    EXPECT_EQ(rx.recv(), 1);

    n.notify_one();
    EXPECT_EQ(core::wait_any({&token, &rx, &n}), 2u);
    token.cancel();
    EXPECT_EQ(core::wait_any({&token, &rx, &n}), 0u);
}
