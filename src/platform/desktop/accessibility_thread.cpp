#include "platform/desktop/accessibility_thread.h"

#include <atspi/atspi.h>

#include "platform/desktop/call_worker.h"

namespace orvo::platform::a11y {

namespace {

using Result = std::expected<std::string, Error>;

// Lives for the whole process: a job abandoned at its limit may still be
// running on it when the program ends.
CallWorker& worker() {
    static CallWorker* w = new CallWorker;
    return *w;
}

bool connected = false;  // on the accessibility thread only

}  // namespace

std::expected<std::string, Error> run(std::function<Result()> job, std::chrono::milliseconds limit) {
    return worker().run<std::string>(
        [job = std::move(job)]() -> Result {
            if (!connected) {
                // atspi_init answers 1 when already set up, 2 without a bus.
                if (atspi_init() == 2) return std::unexpected("the accessibility bus cannot be reached");
                // One D-Bus call of a hung program holds us 5 s at most.
                atspi_set_timeout(5000, 15000);
                connected = true;
            }
            return job();
        },
        limit);
}

}  // namespace orvo::platform::a11y
