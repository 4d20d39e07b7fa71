#include "server/scheduler/scheduler.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "core/log.h"
#include "core/log_result.h"
#include "core/schedule.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/scheduler/clock.h"
#include "server/scheduler/housekeeping.h"
#include "server/scheduler/task_dispatch.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::scheduler");
    return l;
}

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the calendar's range.
constexpr std::int64_t kCalendarMin = -62167219200;
constexpr std::int64_t kCalendarMax = 253402300799;

std::optional<std::int64_t> read_stamp(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    std::string_view digits = t;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t v = 0;
        const char* first = t.data() + (t.starts_with('+') ? 1 : 0);
        auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
        if (ec == std::errc{} && end == t.data() + t.size()) return v;
        return std::nullopt;
    }
    if (auto v = core::parse_utc_datetime(t)) return *v;
    return std::nullopt;
}

}  // namespace

std::int64_t schedule_base(const db::CronJob& job, std::int64_t now) {
    auto base = read_stamp(job.last_run);
    if (!base) base = read_stamp(job.created_at);
    if (!base) return 0;
    if (*base < kCalendarMin || *base > kCalendarMax) return now;
    return *base;
}

namespace {

struct ReadSchedule {
    std::string expression;
    std::expected<core::CronSchedule, core::CronError> schedule;
};

ReadSchedule read_schedule(const std::string& text) {
    std::string expression = core::parse_schedule_phrase(text);
    auto schedule = core::CronSchedule::parse(expression);
    return ReadSchedule{std::move(expression), std::move(schedule)};
}

// `floor`: a base the task's own is raised to (when it was last handed off).
DueCheck due_with(const db::CronJob& job, const ReadSchedule& read, std::int64_t now, const core::TimeZone& zone,
                  std::int64_t floor = std::numeric_limits<std::int64_t>::min()) {
    DueCheck out;
    out.expression = read.expression;
    if (!read.schedule) {
        out.error = read.schedule.error().message;
        return out;
    }
    out.next = read.schedule->next_after(std::max(schedule_base(job, now), floor), zone);
    out.due = out.next && *out.next <= now;
    return out;
}

}  // namespace

DueCheck check_due(const db::CronJob& job, std::int64_t now, const core::TimeZone& zone) {
    return due_with(job, read_schedule(job.schedule), now, zone);
}

Scheduler::Scheduler(std::shared_ptr<db::Store> store, std::shared_ptr<TaskDispatcher> dispatcher,
                     SchedulerOptions options)
    : store_(std::move(store)), dispatcher_(std::move(dispatcher)), options_(options) {}

Scheduler::~Scheduler() { stop(); }

void Scheduler::hand_off(const db::CronJob& job, std::int64_t now_unix) {
    const auto& clock = *dispatcher_->clock();
    const std::string now = sql_now(clock);
    handed_off_[job.id] = now_unix;
    // The stamp comes first, so a task whose run cannot start is not due
    // again at once; a failed stamp still lets it run (and the hand-off time
    // kept above keeps it from running again for the same occurrence).
    core::warn_if_failed(log(), "failed to stamp scheduled task", db::record_cron_run(*store_, job.id, std::nullopt, now));
    std::optional<std::int64_t> history;
    if (auto h = db::create_cron_history(*store_, job.id, now)) {
        history = h->id;
    } else {
        log().warn("failed to open scheduled task history", {{"job", job.name}, {"error", h.error().to_string()}});
    }
    if (!dispatcher_->dispatch(job, history, false) && history) {
        // Refused (still running, or shutting down): the row says why.
        core::warn_if_failed(log(), "failed to close scheduled task history",
                             db::finish_cron_history(*store_, *history, false, std::nullopt,
                                                     "task is still running", now));
    }
}

void Scheduler::recover() {
    const auto& clock = *dispatcher_->clock();
    const std::string now = sql_now(clock);
    static const std::string list_sql =
        "SELECT " + std::string(db::k_cron_job_columns) +
        " FROM cron_jobs j WHERE enabled = 1 AND EXISTS (SELECT 1 FROM cron_history h WHERE h.job_id = j.id "
        "AND h.finished_at IS NULL AND h.started_at >= datetime(?1, '-1 day')) ORDER BY name";
    auto jobs = db::query_all_on(*store_, list_sql, {now}, db::cron_job_from_row);
    if (!jobs) {
        log().warn("failed to list interrupted cron jobs: " + jobs.error().to_string());
        return;
    }
    auto closed = db::changes_on(*store_,
                                 "UPDATE cron_history SET finished_at = ?1, success = 0, error = 'interrupted by restart' "
                                 "WHERE finished_at IS NULL",
                                 {now});
    if (!closed) {
        log().warn("failed to close interrupted cron history: " + closed.error().to_string());
    } else if (*closed > 0) {
        log().info("closed interrupted cron history rows", {{"rows", static_cast<std::int64_t>(*closed)}});
    }
    for (const auto& job : *jobs) {
        log().info("re-firing cron job interrupted by restart", {{"job", job.name}});
        hand_off(job, clock.now_unix());
    }
}

types::Result<void> Scheduler::tick() {
    const auto& clock = *dispatcher_->clock();
    const std::int64_t started = clock.now_unix();
    if (const std::int64_t minute = started / 60; minute != upkeep_minute_) {
        upkeep_minute_ = minute;
        run_housekeeping(*store_, started);
    }
    auto jobs = db::list_enabled_cron_jobs(*store_);
    const std::int64_t now = clock.now_unix();
    std::int64_t wake = (now / 60 + 1) * 60;
    if (!jobs) {
        next_wake_ = wake;
        return std::unexpected(std::move(jobs.error()));
    }
    const auto zone = clock.zone();
    // Tasks often share a schedule text: each text is read once per tick.
    std::unordered_map<std::string, ReadSchedule> read;
    for (const auto& job : *jobs) {
        auto it = read.find(job.schedule);
        if (it == read.end()) it = read.emplace(job.schedule, read_schedule(job.schedule)).first;
        const auto last = handed_off_.find(job.id);
        const auto due = last == handed_off_.end() ? due_with(job, it->second, now, zone)
                                                    : due_with(job, it->second, now, zone, last->second);
        if (due.error) {
            log().warn("invalid cron expression", {{"job", job.name}, {"schedule", due.expression}, {"error", *due.error}});
            continue;
        }
        if (!due.due) {
            if (due.next) wake = std::min(wake, *due.next);
            continue;
        }
        if (dispatcher_->is_running(job.id)) {
            log().info("scheduled task still running, not started again", {{"job", job.name}});
            continue;
        }
        log().info("dispatching scheduled task", {{"job", job.name}});
        hand_off(job, now);
        if (auto after = it->second.schedule->next_after(now, zone)) wake = std::min(wake, *after);
    }
    next_wake_ = std::max(wake, now + 1);
    maybe_start_tuning(now);
    return {};
}

void Scheduler::maybe_start_tuning(std::int64_t now) {
    constexpr std::int64_t kDay = 86'400;
    const auto& pass = dispatcher_->runners().tuning_pass;
    if (!pass || (last_tuning_ != 0 && now - last_tuning_ <= kDay)) return;
    if (tuning_.valid() && !tuning_.is_finished()) return;
    last_tuning_ = now;
    tuning_ = core::spawn_blocking([pass] { pass(); }, "tuning pass");
}

void Scheduler::run_loop() {
    auto& clock = *dispatcher_->clock();
    if (!clock.sleep_for(options_.start_delay, stop_)) return;
    recover();
    while (!stop_.is_cancelled()) {
        if (auto r = tick(); !r) log().warn("scheduler tick error: " + r.error().to_string());
        const std::int64_t wait = next_wake_ * 1000 - clock.now_ms();
        if (wait > 0 && !clock.sleep_for(std::chrono::milliseconds(wait), stop_)) return;
    }
}

void Scheduler::start() {
    if (loop_.valid()) return;
    loop_ = core::spawn([this] { run_loop(); }, "scheduler");
}

void Scheduler::stop() {
    stop_.cancel();
    if (dispatcher_) dispatcher_->stop();
    if (loop_.valid()) loop_.join();
    // A pass waiting on a model answer is not held for: it ends by itself.
    if (tuning_.valid()) (void)tuning_.wait_for(std::chrono::seconds(5));
}

}  // namespace orvo::server
