// Binding triggers both ways: any JSON configuration under any trigger type
// gives a definition trigger object with a text "type"; any stored flat text
// lists back as a trigger object; any cron text gets a label. The first byte
// picks the trigger type, the rest is the configuration (JSON) and the
// stored text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/agents/binding_json.h"

namespace fuzz = orvo::fuzz;
using nlohmann::json;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const types[] = {"schedule", "heartbeat", "event", "watch", "folder", "manual", "weekly"};
    const std::string type = types[data[0] % 7];
    const std::string_view text = fuzz::as_text(data + 1, size - 1);

    const json config = json::parse(text, nullptr, false);
    const json trigger = orvo::server::binding_trigger_object(type, config.is_discarded() ? json::object() : config);
    ORVO_FUZZ_CHECK(trigger.is_object() && trigger["type"].is_string());
    if (type == "event") ORVO_FUZZ_CHECK(trigger["sources"].is_array());

    const json listed = orvo::server::listed_trigger(type, text);
    ORVO_FUZZ_CHECK(listed.is_object() && listed["type"].is_string());
    if (type == "schedule") ORVO_FUZZ_CHECK(listed["cron"] == std::string(text));

    (void)orvo::server::schedule_label(text);
    return 0;
}
