// The plugin tool's arguments read from a model's JSON: any document, as an
// object or as the positional array, reads or gives a reason; a read
// record's text fields came from strings, and the action the two quick
// answers see is that of the raw "action" member.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/plugin_tool/plugin_input.h"

namespace fuzz = orvo::fuzz;
namespace plugin = orvo::tools::plugin;
using json = nlohmann::json;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const json args = json::parse(text, nullptr, false);
    if (args.is_discarded()) return 0;
    const auto read = plugin::read_plugin_input(args);
    const std::string_view action = plugin::raw_plugin_action(args);
    if (!args.is_object() && !args.is_array()) ORVO_FUZZ_CHECK(!read);
    if (args.is_array() && args.size() > 9) ORVO_FUZZ_CHECK(!read);
    if (read) {
        if (args.is_object() && args.contains("action")) ORVO_FUZZ_CHECK(read->action == action);
        if (args.is_object() && !args.contains("action")) ORVO_FUZZ_CHECK(action == "exec" && read->action == "exec");
    } else {
        ORVO_FUZZ_CHECK(!read.error().empty());
    }
    return 0;
}
