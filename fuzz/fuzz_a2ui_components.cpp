// A component list as an agent writes it, normalised and labelled as the
// surfaces store it, and a data-model write at a pointer taken from the
// same input: nothing throws, the list keeps its length, every object gets an
// id, one root at most is added, and a refused write changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/a2ui/a2ui_normalise.h"

namespace fuzz = orvo::fuzz;
namespace a2ui = orvo::server::a2ui;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    // "pointer\n" then the JSON document.
    auto nl = text.find('\n');
    std::string_view path = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
    std::string_view doc = nl == std::string_view::npos ? text : text.substr(nl + 1);
    json parsed = json::parse(doc, nullptr, false);
    if (parsed.is_discarded()) return 0;

    if (parsed.is_array()) {
        std::vector<json> list = parsed.get<std::vector<json>>();
        const std::size_t n = list.size();
        auto normal = a2ui::normalize_components(std::move(list));
        ORVO_FUZZ_CHECK(normal.size() == n);
        for (const auto& c : normal)
            if (c.is_object()) ORVO_FUZZ_CHECK(c.contains("id"));
        std::size_t labels = 0;
        for (const auto& c : normal)
            if (c.is_object() && c.contains("_auto_label")) ++labels;
        auto labelled = a2ui::apply_auto_labels(std::move(normal));
        ORVO_FUZZ_CHECK(labelled.size() == n + labels || labelled.size() == n + labels + 1);
        for (const auto& c : labelled) ORVO_FUZZ_CHECK(!c.is_object() || !c.contains("_auto_label"));
        (void)json(labelled).dump(-1, ' ', false, json::error_handler_t::replace);
    }

    json model = parsed;
    const json before = model;
    if (!a2ui::set_data_at_path(model, path, json("v"))) ORVO_FUZZ_CHECK(model == before);
    return 0;
}
