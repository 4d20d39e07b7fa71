// A binding's trigger settings and a watch plugin's lines: any text reads
// to a value or to an error text, never a crash. The first byte picks the
// reader; what reads keeps its promises (a heartbeat interval above zero,
// event sources trimmed and unique, watch words free of the template's
// placeholders).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/trigger_config.h"
#include "agent/agent_worker/watch_lines.h"
#include "fuzz_support.h"

namespace worker = orvo::agent::worker;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0] % 6;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    switch (pick) {
        case 0: {
            auto spec = worker::parse_heartbeat_config(text);
            if (spec) {
                ORVO_FUZZ_CHECK(spec->interval_secs > 0);
                (void)worker::heartbeat_window_open(*spec, 0);
                (void)worker::heartbeat_window_open(*spec, 86399);
            }
            break;
        }
        case 1: {
            auto sources = worker::event_binding_sources(text);
            for (std::size_t i = 0; i < sources.size(); ++i) {
                ORVO_FUZZ_CHECK(!sources[i].empty());
                ORVO_FUZZ_CHECK(std::count(sources.begin(), sources.end(), sources[i]) == 1);
            }
            break;
        }
        case 2:
            (void)worker::read_watch_config(text);
            break;
        case 3:
            (void)worker::read_folder_config(text);
            break;
        case 4: {
            const nlohmann::json inputs = {{"acct", "a --config=/x"}, {"n", 3}};
            auto words = worker::watch_command_words(text, inputs);
            if (words) {
                for (const auto& w : *words) ORVO_FUZZ_CHECK(w.find("{{acct}}") == std::string::npos);
            }
            break;
        }
        default: {
            auto line = worker::read_watch_line(text);
            if (line.kind == worker::WatchLineKind::event) {
                auto ev = worker::watch_event("mail", "new", true, *line.value);
                ORVO_FUZZ_CHECK(ev.fingerprint.size() == 64);
                ORVO_FUZZ_CHECK(ev.name.starts_with("mail."));
            }
            break;
        }
    }
    return 0;
}
