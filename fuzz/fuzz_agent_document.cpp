// AGENT.md documents: any text splits into a trimmed front matter and body,
// reads to an agent record or to the one "agent YAML" error, gives a list of
// front-matter properties, and gives instructions that are the document
// itself (without front matter) or end with its body, without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/definitions/agent_document.h"
#include "core/text.h"
#include "fuzz_support.h"

namespace agent = orvo::agent;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto [front, body] = agent::split_agent_frontmatter(text);
    ORVO_FUZZ_CHECK(orvo::core::trim_unicode(front) == front);
    ORVO_FUZZ_CHECK(orvo::core::trim_unicode(body) == body);
    const std::string_view trimmed = orvo::core::trim_unicode(text);
    if (!trimmed.starts_with("---")) ORVO_FUZZ_CHECK(front.empty() && body == trimmed);
    ORVO_FUZZ_CHECK(front.size() + body.size() <= text.size());

    auto def = agent::parse_agent_document(text);
    if (def) {
        if (trimmed.starts_with("---")) ORVO_FUZZ_CHECK(def->body == body);
    } else {
        ORVO_FUZZ_CHECK(def.error().to_string().starts_with("manifest error: agent YAML: "));
    }
    const auto props = agent::front_matter_properties(front);
    ORVO_FUZZ_CHECK(props.is_array());
    for (const auto& p : props) ORVO_FUZZ_CHECK(p.is_object() && p["key"].is_string() && p.contains("value"));

    const std::string instructions = agent::agent_instructions(text);
    if (!trimmed.starts_with("---")) {
        ORVO_FUZZ_CHECK(instructions == text);
    } else {
        ORVO_FUZZ_CHECK(instructions.ends_with(body));
    }
    return 0;
}
