// The calendar's upcoming agenda over 365 days with 1,000 events in the
// store (a tenth of them weekly, expanded to their occurrences): the PIM
// helper's agenda operation, its sorting and its text with the locale's date
// styles, over an in-memory store. The target is under 500 ms per agenda.
#include <benchmark/benchmark.h>

#include <ctime>

#include "platform/pim/pim_store.h"
#include "tools/os/pim_helper.h"

namespace os = orvo::tools::os;
namespace pim = orvo::platform::pim;

namespace {

// Gives the prepared occurrences of each calendar; writes do nothing.
class MemoryStore final : public pim::PimStore {
public:
    // Does all date arithmetic up front, so the timed loop meets ready occurrences. Each event is
    // filed under i % 3, which picks both the calendar's name and its slot in by_calendar_.
    explicit MemoryStore(std::time_t now) {
        calendars_ = {{"c1", "Personal", true}, {"c2", "Work", false}, {"c3", "Family", false}};
        for (int i = 0; i < 1000; ++i) {
            pim::Event e;
            e.calendar = calendars_[i % 3].name;
            e.uid = "event-" + std::to_string(i);
            e.title = "Meeting " + std::to_string(i);
            // Only some events have a room or notes: event 20 has both, event 4 only a room, event
            // 5 only notes, event 1 neither. The agenda text therefore meets filled and empty
            // fields alike.
            e.location = i % 4 == 0 ? "Room " + std::to_string(i % 17) : "";
            e.notes = i % 5 == 0 ? "Agenda:\n- item one\n- item two" : "";
            e.attendees = {{"Ann", "ann@example.com", "accepted"}, {"", "bob@example.com", "pending"}};
            // Starts lie 7,919 seconds apart: event 1 begins 2 h 11 min 59 s after now, event 10
            // about 22 hours after it. The long suffixes keep the arithmetic in long.
            const std::time_t start = now + (i * 7919L % (360L * 86400));
            const bool weekly = i % 10 == 0;
            if (weekly) e.rule = pim::Recurrence{"WEEKLY", 1, {1, 3}, {}, std::nullopt, std::nullopt};
            // A weekly event is stored once per week until the window ends, and its copies share
            // uid, title and rule and differ only in start and end. Event 0 starts at now and
            // gives 53 copies (day 0 to day 364); event 990 starts about 90.7 days in and gives
            // 40. Other events leave after one.
            for (std::time_t t = start; t < now + 365L * 86400; t += 7L * 86400) {
                e.start = t;
                e.end = t + 3600;
                by_calendar_[i % 3].push_back(e);
                if (!weekly) break;
            }
        }
    }
    pim::PimResult<std::vector<pim::Collection>> calendars() override { return calendars_; }
    pim::PimResult<std::vector<pim::Event>> events(const pim::Collection& c, std::time_t, std::time_t) override {
        // The slots follow the order of calendars_, so a change to the uids or their order there
        // must be made here too. The requested window is ignored, because the constructor already
        // kept every start within 365 days of now.
        return by_calendar_[c.uid == "c1" ? 0 : c.uid == "c2" ? 1 : 2];
    }
    pim::PimResult<void> create_event(const pim::Collection&, const pim::NewEvent&) override { return {}; }
    pim::PimResult<void> remove_event(const pim::Collection&, const std::string&, bool) override { return {}; }
    pim::PimResult<std::vector<std::string>> own_addresses(const pim::Collection&) override {
        return std::vector<std::string>{};
    }
    pim::PimResult<std::optional<std::string>> reply_to_mail(const pim::Collection&, const std::string&,
                                                             const std::string&) override {
        return std::nullopt;
    }
    pim::PimResult<void> set_participation(const pim::Collection&, const std::string&, const std::string&,
                                           const std::string&) override {
        return {};
    }
    pim::PimResult<std::vector<pim::Collection>> task_lists() override { return calendars_; }
    pim::PimResult<std::vector<pim::Task>> tasks(const pim::Collection&) override { return std::vector<pim::Task>{}; }
    pim::PimResult<void> create_task(const pim::Collection&, const pim::Task&) override { return {}; }
    pim::PimResult<void> complete_task(const pim::Collection&, const std::string&) override { return {}; }
    pim::PimResult<void> remove_task(const pim::Collection&, const std::string&) override { return {}; }
    pim::PimResult<std::vector<pim::Contact>> find_contacts(const std::string&, std::size_t) override {
        return std::vector<pim::Contact>{};
    }
    pim::PimResult<void> create_contact(const pim::Contact&) override { return {}; }
    pim::PimResult<std::vector<std::string>> contact_groups() override { return std::vector<std::string>{}; }

private:
    std::vector<pim::Collection> calendars_;
    std::vector<pim::Event> by_calendar_[3];
};

// The same now goes to the store and to the run, so the requested 365 days cover exactly the span
// the occurrences were prepared for. The store is built before the loop and stays out of the
// timing.
void BM_UpcomingAgenda365Days(benchmark::State& state) {
    const std::time_t now = std::time(nullptr);
    MemoryStore store(now);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = os::run_pim_operation(store, "calendar", "upcoming", {{"days", "365"}}, os::PimRun{now, {}});
        bytes = out.text.size();
        benchmark::DoNotOptimize(out);
    }
    // Holds the text size of the last pass, so a time can be read against the amount of text
    // produced.
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UpcomingAgenda365Days)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
