// Stored agent definitions (agent.json text) read into the parts the system
// prompt shows: any text either does not read or gives a definition whose
// sections are empty exactly when it declares nothing; the sections are
// valid UTF-8 and name every workflow, skill and tool, without crashing.
// The plugin dependencies never repeat a name, and those of a scope start
// with the definition's own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/definitions/agent_sections.h"
#include "core/utf8.h"
#include "fuzz_support.h"

namespace agent = orvo::agent;
namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto def = agent::read_agent_prompt_definition(text);
    const std::string sections = agent::agent_sections(text);
    const auto plugins = agent::agent_plugin_dependencies(text, std::nullopt);
    const auto scoped = agent::agent_plugin_dependencies(text, std::string("s"));
    ORVO_FUZZ_CHECK(scoped.size() >= plugins.size());
    for (std::size_t i = 0; i < plugins.size(); ++i) ORVO_FUZZ_CHECK(scoped[i] == plugins[i]);
    for (std::size_t i = 0; i < scoped.size(); ++i) {
        for (std::size_t j = i + 1; j < scoped.size(); ++j) ORVO_FUZZ_CHECK(scoped[i] != scoped[j]);
    }
    if (!def) {
        ORVO_FUZZ_CHECK(sections.empty());
        return 0;
    }
    ORVO_FUZZ_CHECK(sections == agent::agent_sections_text(*def));
    ORVO_FUZZ_CHECK(sections.empty() == (def->workflows.empty() && def->skills.empty() && def->tools.empty()));
    ORVO_FUZZ_CHECK(orvo::core::validate_utf8(sections).has_value());
    for (std::size_t i = 1; i < def->workflows.size(); ++i) {
        ORVO_FUZZ_CHECK(def->workflows[i - 1].name < def->workflows[i].name);
    }
    for (const auto& w : def->workflows) ORVO_FUZZ_CHECK(sections.find("- **" + w.name + "**") != std::string::npos);
    for (const auto& s : def->skills) ORVO_FUZZ_CHECK(sections.find("- " + s + "\n") != std::string::npos);
    for (const auto& t : def->tools) ORVO_FUZZ_CHECK(sections.find("- **" + t.name + "** ") != std::string::npos);
    return 0;
}
