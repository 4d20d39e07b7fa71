// The body of a workflow's tool-binding change, on any JSON text: read whole
// or refused with one of its three texts; an accepted list has one entry per
// element, in order, each taken from the element's own strings.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "fuzz_support.h"
#include "server/workflows/tool_binding_entries.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto body = orvo::core::parse_json(fuzz::as_text(data, size));
    if (!body) return 0;
    auto entries = orvo::server::read_tool_binding_entries(*body);
    if (!entries) {
        const std::string& e = entries.error().message();
        ORVO_FUZZ_CHECK(e == "bindings array required" || e == "interfaceName required" || e == "tool required");
        return 0;
    }
    const auto& list = body->at("bindings");
    ORVO_FUZZ_CHECK(list.is_array() && entries->size() == list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& element = list[i];
        ORVO_FUZZ_CHECK((*entries)[i].interface_name == element.at("interfaceName").get<std::string>());
        const bool by_tool = element.contains("tool") && element["tool"].is_string();
        const std::string tool = element.at(by_tool ? "tool" : "toolCode").get<std::string>();
        ORVO_FUZZ_CHECK((*entries)[i].tool_code == tool);
    }
    return 0;
}
