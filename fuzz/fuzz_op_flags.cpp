// The flags of a channel operation's command and the object built from
// them: any bytes give a flag map (a value may be empty: --text ""); each operation word gives an object whose
// values are all strings and whose "op" is that word, or the missing flag.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/plugin_tool/op_flags.h"

namespace fuzz = orvo::fuzz;
namespace plugin = orvo::tools::plugin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto flags = plugin::parse_op_flags(text);
    for (std::string_view op : {"reply", "post", "upload", "dm"}) {
        ORVO_FUZZ_CHECK(plugin::is_channel_op_word(op));
        auto obj = plugin::build_op_json(op, flags);
        if (!obj) {
            ORVO_FUZZ_CHECK(obj.error().starts_with("missing required `--"));
            continue;
        }
        ORVO_FUZZ_CHECK((*obj)["op"] == op);
        for (const auto& [key, value] : obj->items()) {
            ORVO_FUZZ_CHECK(value.is_string());
            ORVO_FUZZ_CHECK(!value.get<std::string>().empty());
        }
    }
    return 0;
}
