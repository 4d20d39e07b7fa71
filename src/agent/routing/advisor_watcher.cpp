/*
 * Keeps the advisor registry in step with its folder. The watch's callback only queues messages; a
 * separate task takes them, passes them to the debounce and reloads when a change has settled, so
 * the reading and parsing of files stays off the watch's thread. The debounce is local to that
 * task and needs no lock.
 */
#include "agent/routing/advisor_watcher.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "agent/routing/advisor_loader.h"
#include "core/channel.h"
#include "core/log.h"

namespace orvo::agent::routing {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::advisors::loader");
    return logger;
}

bool relevant_kind(platform::FsEventKind kind) {
    return kind == platform::FsEventKind::Create || kind == platform::FsEventKind::Modify ||
           kind == platform::FsEventKind::Remove;
}

using Messages = core::Receiver<platform::FsWatchMessage>;

// Until the watch's channel closes or `stop` is cancelled.
void watch_loop(const std::shared_ptr<AdvisorLoader>& loader, const Messages& messages,
                const core::CancellationToken& stop, std::chrono::milliseconds quiet) {
    using Clock = AdvisorReloads::Clock;
    // Holds a plain reference; the shared pointer captured by the task keeps the loader alive for
    // as long as the loop runs.
    AdvisorReloads reloads(*loader, quiet);
    while (true) {
        std::optional<std::chrono::milliseconds> wait;
        // With nothing pending `wait` stays empty and sets no time limit. Otherwise the time left
        // is rounded up: 0.4 ms cut down to 0 would make the loop spin until the reload is due. An
        // overdue reload gives a negative value, raised to 0.
        if (const auto due = reloads.due()) {
            wait = std::max(std::chrono::milliseconds(0),
                            std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()));
        }
        auto message = messages.recv_until(stop, wait);
        if (message) {
            reloads.on_message(*message, Clock::now());
        } else if (message.error() != core::RecvError::Timeout) {
            // Cancellation or a closed channel ends the task, and a reload still pending is
            // dropped.
            return;
        }
        // A steady stream of other events does not hold a due reload back.
        reloads.on_tick(Clock::now());
    }
}

}  // namespace

AdvisorReloads::AdvisorReloads(AdvisorLoader& loader, std::chrono::milliseconds quiet)
    : loader_(loader), debounce_(quiet) {}

void AdvisorReloads::on_message(const platform::FsWatchMessage& message, Clock::time_point now) {
    if (const auto* error = std::get_if<platform::FsWatchError>(&message)) {
        log().warn("filesystem watch error", {{"error", error->text}});
        if (error->overflow) debounce_.note_change(now);
        return;
    }
    const auto& event = std::get<platform::FsEvent>(message);
    if (!relevant_kind(event.kind) || !names_advisor_file(event.paths)) return;
    debounce_.note_change(now);
}

bool AdvisorReloads::on_tick(Clock::time_point now) {
    // The pending mark is cleared before the reload starts. Changes made meanwhile wait in the
    // channel and set a new due time afterwards, so they lead to another reload.
    if (!debounce_.take_due(now)) return false;
    log().debug("advisors directory changed, reloading");
    const std::size_t count = loader_.reload();
    log().info("reloaded advisors after filesystem change", {{"count", count}});
    return true;
}

std::unique_ptr<AdvisorWatcher> AdvisorWatcher::start(std::shared_ptr<AdvisorLoader> loader,
                                                      std::chrono::milliseconds quiet) {
    if (!loader) return nullptr;
    std::error_code ec;
    if (!std::filesystem::exists(loader->dir(), ec)) return nullptr;
    auto [tx, rx] = core::unbounded_channel<platform::FsWatchMessage>();
    // The watch's thread only queues; the sending end goes with the watch.
    auto watch = platform::RecursiveWatcher::start(
        loader->dir(), [tx = std::move(tx)](platform::FsWatchMessage m) { (void)tx.try_send(std::move(m)); });
    if (!watch) {
        log().warn("failed to watch advisors dir",
                   {{"error", watch.error().message()}, {"dir", loader->dir().string()}});
        return nullptr;
    }
    // std::make_unique cannot reach the private constructor.
    std::unique_ptr<AdvisorWatcher> self(new AdvisorWatcher());
    self->watch_ = std::move(*watch);
    // The task captures the loader, the receiver and the token, not the watcher itself, so it
    // never touches the object being torn down.
    self->task_ = core::spawn([loader = std::move(loader), rx = std::move(rx), stop = self->stop_,
                               quiet] { watch_loop(loader, rx, stop, quiet); },
                              "advisor watcher");
    return self;
}

AdvisorWatcher::~AdvisorWatcher() {
    // Stopping the watch first ends the supply of messages; the cancel then wakes a task that may
    // be waiting without a time limit, and the join waits until it has returned.
    if (watch_) watch_->stop();
    stop_.cancel();
    if (!task_.valid()) return;
    // An exception leaving a destructor would end the program, so whatever join passes on stops
    // here.
    try {
        task_.join();
    } catch (...) {
        // Logged by the runtime where the task threw.
    }
}

}  // namespace orvo::agent::routing
