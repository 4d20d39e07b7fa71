/*
 * Runs queued work on named lanes. An enqueue appends to the queue and wakes the lane's pump
 * thread; the pump picks startable tasks under the lock, books them as running and spawns each
 * one; the finishing task takes its booking back and wakes the pump again. The queue, the running
 * counts and the stopping flag are shared by these threads and guarded by the lane's mutex.
 * Shutting down first ends the pump, so that nothing new can start, and then waits for the running
 * count to reach zero.
 */
#include "server/runs/lane_queue.h"

#include <algorithm>

#include "core/log.h"
#include "core/runtime.h"
#include "core/thread_name.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::lanes");
    return l;
}

}  // namespace

// Nothing thrown by the work gets past this point, so run_task always reaches the step that gives
// the task's place back. Empty work counts as success.
LaneOutcome LaneWork::operator()() {
    if (!fn_) return std::nullopt;
    try {
        return fn_();
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

LaneQueue::LaneQueue(std::string name, std::size_t max_concurrent, std::size_t per_key_limit,
                     core::CancellationToken shutdown)
    : name_(std::move(name)),
      max_concurrent_(max_concurrent),
      per_key_limit_(per_key_limit),
      shutdown_(std::move(shutdown)) {}

// Spawned tasks hold a plain pointer to the lane, so it must not go away before the last of them
// has finished with it.
LaneQueue::~LaneQueue() { shutdown(); }

void LaneQueue::enqueue(LaneTask task) {
    core::WaitRegistration on_cancel;
    if (task.cancel) {
        // The callback only wakes the pump; drain reads the token itself. A token that fires
        // before the task is in the queue is therefore still noticed, through the wake-up at the
        // end of this method.
        on_cancel = task.cancel->on_cancel([wake = std::weak_ptr<core::Notify>(wake_)] {
            if (auto w = wake.lock()) w->notify_one();
        });
    }
    {
        std::lock_guard lk(mu_);
        // A task that arrives once the lane is stopping is dropped without being run.
        if (stopping_) return;
        queue_.push_back(Queued{std::move(task), std::move(on_cancel)});
        // The pump starts with the lane's first task: an unused lane holds
        // no thread. Once stopping, or with the lane's shutdown token
        // cancelled, none starts (queued tasks then never start).
        if (!pump_.joinable() && !shutdown_.is_cancelled()) {
            pump_ = std::thread([this] {
                core::name_this_thread("lane " + name_);
                pump();
            });
        }
    }
    wake_->notify_one();
}

std::size_t LaneQueue::queued() const {
    std::lock_guard lk(mu_);
    return queue_.size();
}

std::size_t LaneQueue::running() const {
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(active_);
}

std::size_t LaneQueue::running_with_key(const std::string& key) const {
    std::lock_guard lk(mu_);
    auto it = running_by_key_.find(key);
    return it == running_by_key_.end() ? 0 : static_cast<std::size_t>(it->second);
}

LaneStatus LaneQueue::status() const {
    std::lock_guard lk(mu_);
    return LaneStatus{name_, active_, queue_.size(), max_concurrent_};
}

bool LaneQueue::holds_queued_run(const std::string& run_id) const {
    std::lock_guard lk(mu_);
    return std::any_of(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.task.run_id == run_id; });
}

// Call with the mutex held. With a per-key limit of 2, a key with one running task may start
// another and a key with two may not. A task without a key is bound only by its serial key here.
bool LaneQueue::eligible(const LaneTask& t) const {
    if (t.serial_key && running_serial_.contains(*t.serial_key)) return false;
    if (per_key_limit_ == 0 || !t.key) return true;
    auto it = running_by_key_.find(*t.key);
    return it == running_by_key_.end() || it->second < per_key_limit_;
}

void LaneQueue::pump() {
    log().debug("lane pump started", {{"lane", name_}});
    while (wake_->wait_until(shutdown_)) {
        {
            std::lock_guard lk(mu_);
            if (stopping_) break;
        }
        // One wake-up may stand for several changes, so drain goes on until nothing more can
        // start.
        drain();
    }
    log().debug("lane pump shutting down", {{"lane", name_}});
}

void LaneQueue::drain() {
    while (true) {
        LaneTask task;
        {
            std::lock_guard lk(mu_);
            if (stopping_ || shutdown_.is_cancelled()) return;
            const bool overall_full = max_concurrent_ != 0 && active_ >= max_concurrent_;
            // Oldest first. A cancelled task goes at once; a conversation
            // with a task waiting ahead keeps its later tasks behind it.
            auto it = queue_.begin();
            bool cancelled = false;
            // Conversations with an older task that has to wait. Without this set, a later task of
            // the same conversation whose concurrency key has room could overtake the older one.
            std::set<std::string> waiting_serial;
            for (; it != queue_.end(); ++it) {
                const auto& t = it->task;
                if (t.cancel && t.cancel->is_cancelled()) {
                    cancelled = true;
                    break;
                }
                // The scan goes on even when the lane is full, because a cancelled task further
                // back must still be found.
                if (overall_full) continue;
                if (t.serial_key && waiting_serial.contains(*t.serial_key)) continue;
                if (eligible(t)) break;
                if (t.serial_key) waiting_serial.insert(*t.serial_key);
            }
            if (it == queue_.end()) return;
            task = std::move(it->task);
            queue_.erase(it);
            auto now = std::chrono::steady_clock::now();
            std::int64_t wait_ms = 0;
            // An enqueue time later than `now` leaves the wait at 0.
            if (now > task.enqueued_at) {
                wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - task.enqueued_at).count();
            }
            if (task.warn_after.count() > 0 && wait_ms > task.warn_after.count()) {
                log().warn("task waited longer than " + std::to_string(task.warn_after.count()) + "ms in queue",
                           {{"lane", name_}, {"task_id", task.task_id}, {"wait_ms", wait_ms}});
            }
            // Booked before the spawn and under the same lock, so the next pass already sees the
            // new counts and shutdown() waits for this task. Cancelled tasks are booked too and
            // may exceed a cap: on a lane with a cap of 1 and one task running, a cancelled one
            // makes it 2, and normal starts resume only at 0.
            ++active_;
            if (per_key_limit_ != 0 && task.key) ++running_by_key_[*task.key];
            if (!cancelled && task.serial_key) running_serial_.insert(*task.serial_key);
            task.cancel.reset();
            // With the serial key left in place, run_task would erase the mark of another task of
            // that conversation that is still running.
            if (cancelled) task.serial_key.reset();  // it holds no turn of its conversation
        }
        log().debug("spawning lane task", {{"lane", name_}, {"task_id", task.task_id}});
        // Copied first, because the task is moved into the lambda in the same call that uses the
        // label.
        auto label = task.description;
        core::spawn([this, task = std::move(task)]() mutable { run_task(std::move(task)); }, "lane:" + label);
    }
}

void LaneQueue::run_task(LaneTask task) {
    auto outcome = task.work();
    // Destroys what the work captured while the task still counts as running, so shutdown() cannot
    // return before that is done.
    task.work = {};
    if (task.reply) task.reply->send(outcome);
    // Copied while the lane is certain to exist, for the log lines after the lock is released.
    const std::string lane = name_;
    {
        std::lock_guard lk(mu_);
        if (active_ > 0) --active_;
        if (task.serial_key) running_serial_.erase(*task.serial_key);
        if (task.key && !running_by_key_.empty()) {
            if (auto it = running_by_key_.find(*task.key); it != running_by_key_.end()) {
                auto before = it->second;
                if (before > 0) --it->second;
                // Drops the entry with its last running task, so the map holds only keys in use. A
                // count of 3 goes to 2 and stays; a count of 1 is erased.
                if (before <= 1) running_by_key_.erase(it);
            }
        }
        // Still under the lock: shutdown() may free the lane once it is released.
        wake_->notify_one();
        idle_cv_.notify_all();
    }
    if (!outcome) {
        log().debug("lane task completed", {{"lane", lane}, {"task_id", task.task_id}});
    } else {
        log().warn("lane task failed", {{"lane", lane}, {"task_id", task.task_id}, {"error", *outcome}});
    }
}

void LaneQueue::shutdown() {
    {
        std::lock_guard lk(mu_);
        if (!stopping_) {
            stopping_ = true;
            queue_.clear();
        }
    }
    join_pump();
    std::unique_lock lk(mu_);
    // Must not be reached from a task of this lane: that task is itself counted in active_, so the
    // wait would never end.
    idle_cv_.wait(lk, [&] { return active_ == 0; });
}

LaneManager::LaneManager() {
    for (const auto& row : kLaneTable) {
        lanes_.emplace(std::string(row.name), std::make_shared<LaneQueue>(std::string(row.name), row.max_concurrent,
                                                                          row.per_key_limit, shutdown_));
    }
}

LaneManager::~LaneManager() { shutdown(); }

std::shared_ptr<LaneQueue> LaneManager::lane(std::string_view name) const {
    auto it = lanes_.find(name);
    return it == lanes_.end() ? nullptr : it->second;
}

std::vector<LaneStatus> LaneManager::lane_status() const {
    std::vector<LaneStatus> out;
    for (const auto& [name, lane] : lanes_) out.push_back(lane->status());  // the map is ordered by name
    return out;
}

bool LaneManager::holds_queued_run(const std::string& run_id) const {
    return std::any_of(lanes_.begin(), lanes_.end(), [&](const auto& l) { return l.second->holds_queued_run(run_id); });
}

void LaneQueue::join_pump() {
    wake_->notify_one();
    // Taken out under the lock: an enqueue may be starting the pump. None
    // starts after this once the lane stops or its token is cancelled.
    std::thread pump;
    {
        std::lock_guard lk(mu_);
        // A thread cannot join itself, so a call on the pump's own thread leaves it in place. A
        // second caller finds no joinable thread and returns at once.
        if (pump_.joinable() && pump_.get_id() != std::this_thread::get_id()) pump = std::move(pump_);
    }
    if (pump.joinable()) pump.join();
}

// The lanes are not marked as stopping, so later enqueues still join the queues, though no pump
// takes them.
void LaneManager::cancel() {
    shutdown_.cancel();
    for (auto& [name, lane] : lanes_) lane->join_pump();
}

void LaneManager::shutdown() {
    // Cancelling the shared token first lets all pumps end together, rather than each only when
    // its lane's turn comes in the loop.
    shutdown_.cancel();
    for (auto& [name, lane] : lanes_) lane->shutdown();
}

// A null manager takes the same path as an unknown name: the warning is logged and the task is
// dropped. After a fallback, the task's own lane field still holds the name asked for.
void enqueue_on_lane(const LaneManager* manager, std::string_view lane, LaneTask task) {
    std::shared_ptr<LaneQueue> target = manager ? manager->lane(lane) : nullptr;
    if (!target) {
        log().warn("unknown lane for async enqueue, falling back to main", {{"lane", lane}});
        target = manager ? manager->lane("main") : nullptr;
        if (!target) return;
    }
    target->enqueue(std::move(task));
}

std::shared_ptr<LaneQueue> make_main_lane() {
    // Relies on "main" being the first row of the table.
    const auto& row = kLaneTable[0];
    return std::make_shared<LaneQueue>(std::string(row.name), row.max_concurrent, row.per_key_limit);
}

std::string lane_task_id(const std::string& lane) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch gives 0, as in "main-0", so the id never holds a second minus
    // sign from a negative time.
    return lane + "-" + std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace orvo::server
