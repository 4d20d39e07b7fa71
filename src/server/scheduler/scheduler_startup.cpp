#include "server/scheduler/scheduler_startup.h"

#include "server/scheduler/clock.h"

namespace orvo::server {

SchedulerStart start_scheduler(std::shared_ptr<db::Store> store, std::shared_ptr<EventHub> hub, TaskRunners runners,
                               SchedulerOptions options) {
    SchedulerStart out;
    out.dispatcher = std::make_shared<TaskDispatcher>(store, system_clock(), std::move(hub), std::move(runners));
    out.scheduler = std::make_unique<Scheduler>(std::move(store), out.dispatcher, options);
    out.scheduler->start();
    return out;
}

}  // namespace orvo::server
